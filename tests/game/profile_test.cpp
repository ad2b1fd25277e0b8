#include <gtest/gtest.h>

#include "game_fixture.h"
