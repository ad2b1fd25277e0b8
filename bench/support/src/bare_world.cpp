/*
 * Builds a Box2D world whose bodies, unit conversions and steps all go through the engine's recipe
 * functions, and names each body by its index in creation order.
 */
#include "bench/bare_world.h"

#include <vector>

#include "platform/engine/internal/body_recipe.h"

namespace bench {

namespace recipe = platform::engine::internal;

struct BareWorld::State {
  b2World world{b2Vec2(0, 0)};
  // Not owned: the world frees its bodies when it is destroyed.
  std::vector<b2Body*> bodies;
};

BareWorld::BareWorld(Vec2 gravity) : state_(std::make_unique<State>()) {
  state_->world.SetGravity(recipe::toWorld(gravity.x, gravity.y));
}

// Defaulted here because unique_ptr needs the complete State to delete it.
BareWorld::~BareWorld() = default;

std::size_t BareWorld::addBody(double x, double y, const platform::engine::BodyOptions& options) {
  state_->bodies.push_back(recipe::createBody(state_->world, x, y, 0, options, 1, 1));
  // The first body gets 0; none is ever removed, so indices stay valid.
  return state_->bodies.size() - 1;
}

void BareWorld::setVelocity(std::size_t index, double vx, double vy) {
  b2Body* body = state_->bodies.at(index);
  body->SetLinearVelocity(recipe::toWorld(vx, vy));
  // SetLinearVelocity wakes a body only for a non-zero velocity.
  body->SetAwake(true);
}

BareWorld::Vec2 BareWorld::velocity(std::size_t index) const {
  return recipe::toUnits(state_->bodies.at(index)->GetLinearVelocity());
}

BareWorld::Vec2 BareWorld::position(std::size_t index) const {
  return recipe::toUnits(state_->bodies.at(index)->GetPosition());
}

std::size_t BareWorld::bodyCount() const {
  return state_->bodies.size();
}

void BareWorld::step() {
  recipe::stepWorld(state_->world);
}

}  // namespace bench
