/*
 * Builds one text line from a program name and build details.
 */
#include "port/build_info.h"

namespace port {

std::string VersionLine(const std::string& program) {
  return program + " " + ProjectVersion() + " (git " + GitRevision() + ", built " + BuildDate() + ")";
}

}  // namespace port
