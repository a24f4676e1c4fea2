// A kernel file that includes a header of the run floor above it.
#include "native/base/ok.h"
#include "native/kernel/calls_up.h"
#include "native/run/runtime.h"
