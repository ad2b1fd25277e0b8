// How the engine makes and steps its Box2D bodies: its scale (content units,
// 32 a metre), one body with its one fixture, and the 1/60 s step with the
// engine's solver iterations. Not public: the engine's physics uses it, and so
// does the benchmark baseline (bench::BareWorld), so that the baseline steps
// exactly what the engine steps.
#pragma once

#include <box2d/box2d.h>

#include "platform/engine/physics.h"
#include "platform/engine/types.h"

namespace platform::engine::internal {

b2Vec2 toWorld(double x, double y);  // content units to metres
Vec2 toUnits(const b2Vec2& v);       // metres to content units

// One body with its one fixture, as Physics::addBody makes it.
// fallbackWidth/Height: the drawn size, for a rectangle given as 0 x 0.
b2Body* createBody(b2World& world, double x, double y, double rotationDegrees, const BodyOptions& o,
                   double fallbackWidth, double fallbackHeight);

void stepWorld(b2World& world);  // one 1/60 s step

}  // namespace platform::engine::internal
