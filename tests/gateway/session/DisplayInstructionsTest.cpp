#include "SessionFakes.h"
