// The top floor may include every floor below it.
#include "native/base/ok.h"
#include "native/kernel/calls_up.h"
