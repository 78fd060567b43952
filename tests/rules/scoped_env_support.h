// Moved to tests/support so that every test area can use it.
#pragma once

#include "support/scoped_env.h"
