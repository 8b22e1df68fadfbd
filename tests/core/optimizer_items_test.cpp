#include "scheduler/optimizer/items.hpp"
#include <gtest/gtest.h>
