// The text dump of a subscription's request for the log: "[name=value]" for every cell, dataset
// by dataset and row by row, with nothing between the pieces.
#pragma once

#include <string>

#include "plugin/host_interfaces/pack.h"

// "" for a null or empty request. Leaves the request on the first row of dataset 0.
std::string DumpRequest(UnpackerInterface* request);
