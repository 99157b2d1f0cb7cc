// Media Foundation pipeline interfaces. Velbrook needs none beyond the objects
// of mfobjects.h; the header exists because the sink writer's header builds on it.
#pragma once

#include "mfobjects.h"
