#pragma once
// The element of container contents: a plain value or a child's handler.
#include "mavo_internal/handler/handler.h"
