// Copying a subscription's request: the caller's unpacker lives only for the call, so every
// row of its first dataset is re-packed into a packer the subscription keeps.
#pragma once

#include "plugin/host_interfaces/pack.h"

namespace msgkit {

// Re-packs dataset 0 of `request` (columns with their types, widths and scales; every row) into
// `target`, which is begun and ended here. The request is left on the first row of dataset 0.
// Answers 0, or -1 when `target` refused a column. Null or empty requests give an empty pack.
int CopyRequest(UnpackerInterface* request, PackerInterface* target);

}  // namespace msgkit
