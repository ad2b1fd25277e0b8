#include "physics.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <utility>

#include "platform/core/config_check.h"
#include "platform/engine/display.h"
#include "platform/engine/internal/body_recipe.h"

namespace platform::engine {

namespace internal {
namespace {

// 32 units per metre keeps the radii in use (12 to 37 units) at 0.4 to 1.2 m
// and the speeds in use far below Box2D's 2 m per step limit.
constexpr double kUnitsPerMetre = 32;
constexpr float kStepSeconds = 1.0f / 60.0f;
constexpr int kVelocityIterations = 8;
constexpr int kPositionIterations = 3;

}  // namespace

b2Vec2 toWorld(double x, double y) {
  return {static_cast<float>(x / kUnitsPerMetre), static_cast<float>(y / kUnitsPerMetre)};
}
Vec2 toUnits(const b2Vec2& v) {
  return {v.x * kUnitsPerMetre, v.y * kUnitsPerMetre};
}

b2Body* createBody(b2World& world, double x, double y, double rotationDegrees, const BodyOptions& o,
                   double fallbackWidth, double fallbackHeight) {
  b2BodyDef def;
  def.type = o.type == BodyType::Dynamic ? b2_dynamicBody : b2_staticBody;
  def.position = toWorld(x, y);
  def.angle = static_cast<float>(rotationDegrees * std::numbers::pi / 180.0);
  b2Body* raw = world.CreateBody(&def);

  b2FixtureDef fixture;
  fixture.density = static_cast<float>(o.density);
  fixture.friction = static_cast<float>(o.friction);
  fixture.restitution = static_cast<float>(o.bounce);
  b2CircleShape circle;
  b2PolygonShape box;
  if (o.radius > 0) {
    circle.m_radius = static_cast<float>(o.radius / kUnitsPerMetre);
    fixture.shape = &circle;
  } else {
    double w = o.width, h = o.height;
    if (w <= 0 || h <= 0) w = fallbackWidth, h = fallbackHeight;
    w = std::max(w, 1.0), h = std::max(h, 1.0);  // Box2D needs a real polygon
    box.SetAsBox(static_cast<float>(w / 2 / kUnitsPerMetre),
                 static_cast<float>(h / 2 / kUnitsPerMetre));
    fixture.shape = &box;
  }
  raw->CreateFixture(&fixture);
  return raw;
}

void stepWorld(b2World& world) {
  world.Step(kStepSeconds, kVelocityIterations, kPositionIterations);
}

}  // namespace internal

namespace {

using internal::createBody;
using internal::stepWorld;
using internal::toUnits;
using internal::toWorld;

class BodyImpl;
class JointImpl;

}  // namespace

struct PhysicsWorld::State : b2ContactListener {
  b2World world{b2Vec2(0, 0)};
  b2Body* ground = nullptr;
  std::vector<std::shared_ptr<BodyImpl>> bodies;
  std::vector<std::pair<BodyImpl*, BodyImpl*>> contacts;  // collected during the step
  // The list is searched for bodies to drop only when a body came or went or
  // the display tree lost an object since the last search.
  bool bodiesChanged = false;
  std::uint64_t searchedTreeVersion = 0;
  struct WorldListener {
    Id id;
    CollisionListener fn;
  };
  std::vector<WorldListener> listeners;

  State() {
    b2BodyDef def;
    ground = world.CreateBody(&def);
    world.SetContactListener(this);
  }
  // Inside Box2D's step with the world locked: only remember the pair.
  void PostSolve(b2Contact* contact, const b2ContactImpulse*) override {
    auto* a = reinterpret_cast<BodyImpl*>(contact->GetFixtureA()->GetBody()->GetUserData().pointer);
    auto* b = reinterpret_cast<BodyImpl*>(contact->GetFixtureB()->GetBody()->GetUserData().pointer);
    if (a != nullptr && b != nullptr) contacts.emplace_back(a, b);
  }
};

namespace {

class JointImpl final : public DragJoint {
 public:
  JointImpl(std::weak_ptr<PhysicsWorld::State> state, b2MouseJoint* joint)
      : state_(std::move(state)), joint_(joint) {}
  void setTarget(double x, double y) override {
    target_ = {x, y};
    if (live()) joint_->SetTarget(toWorld(x, y));
  }
  Vec2 target() const override { return target_; }
  void remove() override {
    if (auto s = state_.lock(); s && joint_ != nullptr) s->world.DestroyJoint(joint_);
    joint_ = nullptr;
  }
  void lost() { joint_ = nullptr; }  // its body was destroyed (Box2D destroyed the joint)
  bool live() const { return joint_ != nullptr && !state_.expired(); }
  Vec2 target_;

 private:
  std::weak_ptr<PhysicsWorld::State> state_;
  b2MouseJoint* joint_;
};

class BodyImpl final : public Body, public std::enable_shared_from_this<BodyImpl> {
 public:
  BodyImpl(std::weak_ptr<PhysicsWorld::State> state, b2Body* body,
           std::weak_ptr<DisplayObject> object)
      : state_(std::move(state)), body_(body), object_(std::move(object)) {
    body_->GetUserData().pointer = reinterpret_cast<std::uintptr_t>(this);
    if (auto o = object_.lock()) lastX_ = o->x(), lastY_ = o->y(), shown_ = o.get();
  }
  Vec2 velocity() const override { return live() ? toUnits(body_->GetLinearVelocity()) : Vec2{}; }
  void setVelocity(double vx, double vy) override {
    if (live()) body_->SetLinearVelocity(toWorld(vx, vy)), body_->SetAwake(true);
  }
  Vec2 position() const override { return live() ? toUnits(body_->GetPosition()) : Vec2{}; }
  void setPosition(double x, double y) override {
    if (!live()) return;
    body_->SetTransform(toWorld(x, y), body_->GetAngle());
    body_->SetAwake(true);
    if (auto o = object_.lock()) o->setPosition(x, y);
    lastX_ = x, lastY_ = y;
  }
  DisplayObject* object() const override { return live() ? object_.lock().get() : nullptr; }
  bool removed() const override {
    if (!live()) return true;
    auto o = object_.lock();
    return !o || o->removed();
  }
  void remove() override {
    if (auto s = state_.lock(); s && body_ != nullptr) {
      for (auto& j : joints_) {
        if (auto joint = j.lock()) joint->lost();
      }
      s->world.DestroyBody(body_);
      s->bodiesChanged = true;
    }
    body_ = nullptr;
    shown_ = nullptr;
  }
  void setCollisionListener(CollisionListener listener) override {
    listener_ = std::move(listener);
  }

  bool live() const { return body_ != nullptr && !state_.expired(); }
  b2Body* raw() const { return body_; }
  // The two below run in PhysicsWorld::frame() right after the search for
  // removed bodies, with no game code in between: every body left has its
  // object in the live tree, which owns it, so the plain pointer is safe.
  // The game moved the object since the last step: move the body there.
  // Returns whether the body may move in the step (awake).
  bool pullFromObject() {
    if (shown_->x() != lastX_ || shown_->y() != lastY_) {
      body_->SetTransform(toWorld(shown_->x(), shown_->y()), body_->GetAngle());
      body_->SetAwake(true);
      lastX_ = shown_->x(), lastY_ = shown_->y();
    }
    return body_->IsAwake();
  }
  // Static and sleeping bodies do not move: only the others are copied back
  // (awakeBefore: the body was awake before the step and may have moved
  // before falling asleep in it).
  void pushToObject(bool awakeBefore) {
    if (!awakeBefore && !body_->IsAwake()) return;
    const Vec2 p = toUnits(body_->GetPosition());
    shown_->setPosition(p.x, p.y);
    shown_->setRotation(body_->GetAngle() * 180.0 / std::numbers::pi);
    lastX_ = p.x, lastY_ = p.y;
  }
  bool awakeBefore_ = false;
  CollisionListener listener_;
  std::vector<std::weak_ptr<JointImpl>> joints_;

 private:
  std::weak_ptr<PhysicsWorld::State> state_;
  b2Body* body_;
  std::weak_ptr<DisplayObject> object_;
  DisplayObject* shown_ = nullptr;  // object_'s target while the body is live
  double lastX_ = 0, lastY_ = 0;
};

}  // namespace

PhysicsWorld::PhysicsWorld() : state_(std::make_shared<State>()) {}

PhysicsWorld::~PhysicsWorld() {
  for (auto& body : state_->bodies) body->remove();
}

void PhysicsWorld::setGravity(double x, double y) {
  state_->world.SetGravity(toWorld(x, y));
}

Result<void> BodyOptions::validate() const {
  return ConfigCheck()
      .atLeast("radius", radius, 0.0)
      .atLeast("width", width, 0.0)
      .atLeast("height", height, 0.0)
      .atLeast("density", density, 0.0)
      .atLeast("friction", friction, 0.0)
      .inRange("bounce", bounce, 0.0, 1.0)
      .result();
}

Result<void> DragJointOptions::validate() const {
  return ConfigCheck()
      .positive("frequencyHz", frequencyHz)
      .atLeast("dampingRatio", dampingRatio, 0.0)
      .atLeast("maxForce", maxForce.value_or(0.0), 0.0)
      .result();
}

std::shared_ptr<Body> PhysicsWorld::addBody(DisplayObject& object, const BodyOptions& o) {
  requireValid(o.validate(), "Physics::addBody");
  b2Body* raw = createBody(state_->world, object.x(), object.y(), object.rotation(), o,
                           std::abs(object.width() * object.xScale()),
                           std::abs(object.height() * object.yScale()));
  auto body = std::make_shared<BodyImpl>(state_, raw, object.weak_from_this());
  state_->bodies.push_back(body);
  state_->bodiesChanged = true;  // the object may be outside the live tree
  return body;
}

std::shared_ptr<DragJoint> PhysicsWorld::newDragJoint(Body& body, double targetX, double targetY,
                                                      const DragJointOptions& o) {
  requireValid(o.validate(), "Physics::newDragJoint");
  auto& impl = static_cast<BodyImpl&>(body);
  if (!impl.live()) return std::make_shared<JointImpl>(state_, nullptr);
  b2MouseJointDef def;
  def.bodyA = state_->ground;
  def.bodyB = impl.raw();
  // The anchor on the body is where the target is at creation: the centre,
  // so that the joint pulls the centre (then the real target is set).
  def.target = impl.raw()->GetPosition();
  def.maxForce = static_cast<float>(o.maxForce.value_or(1000.0 * impl.raw()->GetMass()));
  // After the fixtures exist, so that the mass is known.
  b2LinearStiffness(def.stiffness, def.damping, static_cast<float>(o.frequencyHz),
                    static_cast<float>(o.dampingRatio), def.bodyA, def.bodyB);
  auto* raw = static_cast<b2MouseJoint*>(state_->world.CreateJoint(&def));
  auto joint = std::make_shared<JointImpl>(state_, raw);
  joint->setTarget(targetX, targetY);
  impl.joints_.push_back(joint);
  return joint;
}

Id PhysicsWorld::addCollisionListener(CollisionListener listener) {
  const Id id = newId_ ? newId_() : state_->listeners.size() + 1;
  state_->listeners.push_back({id, std::move(listener)});
  return id;
}

void PhysicsWorld::removeCollisionListener(Id id) {
  std::erase_if(state_->listeners, [id](const State::WorldListener& l) { return l.id == id; });
}

int PhysicsWorld::bodyCount() const {
  return static_cast<int>(state_->bodies.size());
}

void PhysicsWorld::frame(std::uint64_t treeVersion) {
  State& s = *state_;
  auto& bodies = s.bodies;
  if (s.bodiesChanged || treeVersion != s.searchedTreeVersion) {
    for (auto& body : bodies) {
      if (body->removed()) body->remove();
    }
    std::erase_if(bodies, [](const auto& b) { return !b->live(); });
    s.bodiesChanged = false;
    s.searchedTreeVersion = treeVersion;
  }
  if (!running_) return;

  for (auto& body : bodies) body->awakeBefore_ = body->pullFromObject();
  s.contacts.clear();
  stepWorld(s.world);
  for (auto& body : bodies) body->pushToObject(body->awakeBefore_);
  if (s.contacts.empty()) return;
  reportContacts();
}

// Reports after the step, once per pair; listeners may remove bodies or
// change the screen, so every pair is checked again before it is reported.
void PhysicsWorld::reportContacts() {
  auto state = state_;  // a listener may not destroy the world, but keep it anyway
  auto& contacts = state->contacts;
  for (auto& [a, b] : contacts) {
    if (a > b) std::swap(a, b);
  }
  // A handful of pairs a step: a sorted vector is the cheapest set.
  std::sort(contacts.begin(), contacts.end());
  contacts.erase(std::unique(contacts.begin(), contacts.end()), contacts.end());
  std::vector<std::pair<std::shared_ptr<BodyImpl>, std::shared_ptr<BodyImpl>>> pairs;
  pairs.reserve(contacts.size());
  for (auto [a, b] : contacts) pairs.emplace_back(a->shared_from_this(), b->shared_from_this());
  contacts.clear();
  for (auto& [a, b] : pairs) {
    if (a->removed() || b->removed()) continue;
    if (a->listener_) {
      auto fn = a->listener_;
      fn(Collision{a, b});
    }
    if (a->removed() || b->removed()) continue;
    if (b->listener_) {
      auto fn = b->listener_;
      fn(Collision{b, a});
    }
    if (state->listeners.empty()) continue;
    auto listeners = state->listeners;
    for (auto& l : listeners) {
      if (a->removed() || b->removed()) break;
      l.fn(Collision{a, b});
    }
  }
}

}  // namespace platform::engine
