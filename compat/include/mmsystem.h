// The multimedia system services that the code uses: the timer period.
#pragma once

#include "timeapi.h"
