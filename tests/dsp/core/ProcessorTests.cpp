#include <gtest/gtest.h>
#include "dsp/core/Processor.h"
TEST (Placeholder, Builds) {}
