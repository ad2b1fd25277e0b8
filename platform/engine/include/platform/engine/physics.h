// The 2D physics world. Everything here speaks content units (positions and
// sizes) and units per second (velocities); the metre scale stays inside.
// Mass and force: density is per square metre at 32 units per metre, forces
// are in newtons at that scale (a paddle of radius 37 and density 1 weighs 4.2).
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/core/result.h"
#include "platform/engine/types.h"

namespace platform::engine {

class DisplayObject;
class Body;

enum class BodyType { Dynamic, Static };

// Defaults are the engine's: density 1, friction 0.3, bounce 0.2.
struct BodyOptions {
  BodyType type = BodyType::Dynamic;
  double radius = 0;             // > 0: a circle of this radius
  double width = 0, height = 0;  // else a rectangle; 0 x 0: the object's drawn size
  double density = 1;
  double friction = 0.3;
  double bounce = 0.2;  // restitution, 0..1
  // Every value out of its range, named (addBody requires none).
  Result<void> validate() const;
};

struct Collision {
  std::shared_ptr<Body> body{};  // the body the listener is on (a world listener: one of the two)
  std::shared_ptr<Body> other{};
};
using CollisionListener = std::function<void(const Collision&)>;

// A body follows its display object's position and rotation (the object's x/y
// are taken as content coordinates). Calls on a removed body do nothing.
class Body {
 public:
  virtual ~Body() = default;
  virtual Vec2 velocity() const = 0;  // units per second
  virtual void setVelocity(double vx, double vy) = 0;
  virtual Vec2 position() const = 0;                 // content units
  virtual void setPosition(double x, double y) = 0;  // moves the object too
  virtual DisplayObject* object() const = 0;         // null once removed
  virtual bool removed() const = 0;
  virtual void remove() = 0;  // also done when the object leaves the tree
  // Post-collision reports, called after the step that resolved the contact,
  // once per touching pair and step.
  virtual void setCollisionListener(CollisionListener listener) = 0;
};

// Engine defaults: frequency 5 Hz, damping ratio 0.7, maximum force 1000 x body mass.
struct DragJointOptions {
  double frequencyHz = 5;
  double dampingRatio = 0.7;
  std::optional<double> maxForce{};  // newtons (see the top of this file)
  // Every value out of its range, named (newDragJoint requires none).
  Result<void> validate() const;
};

// Pulls its body's centre towards a target like a damped spring.
class DragJoint {
 public:
  virtual ~DragJoint() = default;
  virtual void setTarget(double x, double y) = 0;  // content units; wakes the body
  virtual Vec2 target() const = 0;
  virtual void remove() = 0;  // also done when its body goes
};

class Physics {
 public:
  virtual ~Physics() = default;
  // Stepping 1/60 s per frame happens only between start() and pause().
  virtual void start() = 0;
  virtual void pause() = 0;
  virtual bool running() const = 0;
  virtual void setGravity(double x, double y) = 0;  // units per second squared, y down
  // Gives the object a body; the object's current position is the body's.
  virtual std::shared_ptr<Body> addBody(DisplayObject& object, const BodyOptions& options) = 0;
  virtual std::shared_ptr<DragJoint> newDragJoint(Body& body, double targetX, double targetY,
                                                  const DragJointOptions& options = {}) = 0;
  // Reports every touching pair after the step (after the bodies' own listeners).
  virtual Id addCollisionListener(CollisionListener listener) = 0;
  virtual void removeCollisionListener(Id id) = 0;
  virtual int bodyCount() const = 0;
};

}  // namespace platform::engine
