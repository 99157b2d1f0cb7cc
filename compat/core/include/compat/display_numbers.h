// The numbers by which the stand-in's DXGI outputs name their monitors: the n
// of DeviceName "\\.\DISPLAYn" and of the HMONITOR. As on Windows, a monitor
// keeps its number for the whole run, whatever order the monitors are listed
// in and whichever one is primary, so that a program finds the same monitor
// again after a mode change.
#pragma once

#include <string>

namespace compat {

// The number of the monitor that `key` names (its backend's own stable name,
// such as the connector); numbers count from 1 in the order in which
// monitors are first seen.
unsigned DisplayNumber(const std::string& key);

}  // namespace compat
