// The physics world behind Engine::physics(): the one place Box2D is used.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/engine/physics.h"

namespace platform::engine {

class PhysicsWorld final : public Physics {
 public:
  PhysicsWorld();
  ~PhysicsWorld() override;
  void start() override { running_ = true; }
  void pause() override { running_ = false; }
  bool running() const override { return running_; }
  void setGravity(double x, double y) override;
  std::shared_ptr<Body> addBody(DisplayObject& object, const BodyOptions& options) override;
  std::shared_ptr<DragJoint> newDragJoint(Body& body, double targetX, double targetY,
                                          const DragJointOptions& options) override;
  Id addCollisionListener(CollisionListener listener) override;
  void removeCollisionListener(Id id) override;
  int bodyCount() const override;

  void setIdSource(std::function<Id()> source) { newId_ = std::move(source); }
  // One frame: drop bodies whose objects are gone, then (while running) move
  // bodies the game moved, step 1/60 s, move the objects, report collisions.
  // treeVersion changes whenever an object may have left the live tree.
  void frame(std::uint64_t treeVersion);

  struct State;

 private:
  void reportContacts();
  std::shared_ptr<State> state_;
  bool running_ = false;
  std::function<Id()> newId_;
};

}  // namespace platform::engine
