// Run with SDL_VIDEODRIVER=dummy (software renderer, no display needed):
//   SDL_VIDEODRIVER=dummy build/bench/engine/engine_bench
#include <SDL.h>
#include <SDL_image.h>
#include <benchmark/benchmark.h>

#include <box2d/box2d.h>
#include "bench/ratio_reporter.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "platform/headless/headless.h"
#include "platform/sdl/sdl_device.h"
#include "settings/BuildSettings.h"
#include "two_dots.h"

namespace {

using namespace platform::engine;

// The function-local static runs its initialiser on the first call, so the images are generated
// once per process and later calls just return the same path. The files are drawn in code, so the
// benchmarks depend on no game artwork.
std::filesystem::path assetDir() {
  static const auto dir = [] {
    auto d = std::filesystem::temp_directory_path() / "engine-bench-assets";
    std::filesystem::create_directories(d);
    const std::pair<const char*, int> images[] = {
        {"bg.png", 320}, {"puck.png", 64}, {"tile.png", 128}, {"room.png", 160}};
    for (auto [name, size] : images) {
      // Wrapping the literal in std::string compares characters, where two const char pointers
      // would compare addresses. Only the room image is taller than wide.
      const int w = size, h = name == std::string("room.png") ? 240 : size;
      SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          // The pitch is in bytes, so dividing by 4 gives the row start in 32-bit pixels and
          // respects any row padding. Alpha stays between 128 and 255: at x = 5, y = 3 the xor is
          // 6 and alpha is 134, so nearly all pixels are translucent.
          static_cast<Uint32*>(s->pixels)[y * s->pitch / 4 + x] =
              SDL_MapRGBA(s->format, Uint8(x * 255 / size), Uint8(y * 255 / size), 128,
                          Uint8(128 + (x ^ y) % 128));
        }
      }
      IMG_SavePNG(s, (d / name).string().c_str());
      SDL_FreeSurface(s);
    }
    return d;
  }();
  return dir;
}

// Prints the reason and returns null when SDL cannot open, which each caller turns into a skipped
// benchmark. Every render benchmark opens its own device, so no scene carries over into another's
// figures.
std::unique_ptr<platform::sdl::SdlDevice> openDevice() {
  auto opened = platform::sdl::SdlDevice::open(
      {.engine = {.assetDir = assetDir(), .documentsDir = assetDir()},
       .fonts = {.regular = settings::kFontFile, .bold = settings::kFontBoldFile},
       .windowWidth = 320,
       .windowHeight = 480,
       .hiddenWindow = true,
       .softwareRenderer = true});
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().message.c_str());
    return nullptr;
  }
  return std::move(*opened);
}

// A menu-like screen: background at twice its size, 40 images (scaled,
// faded, 5 rotated), 25 labels, 20 rectangles, a wrapped text box, a list of
// rows, a text field and an open alert.
void buildBusyScene(Engine& e) {
  Group& g = e.overlay();
  g.newImage("bg.png", 160, 240)->setScale(2, 2);
  for (int i = 0; i < 40; ++i) {
    // The multipliers scatter the images without random numbers, so each run draws the same scene.
    // For i = 10, x is 20 + 370 % 300 = 90 and y is 20 + 530 % 440 = 110.
    auto img =
        g.newImage(i % 2 ? "puck.png" : "tile.png", 20 + (i * 37) % 300, 20 + (i * 53) % 440);
    img->setScale(0.3 + (i % 5) * 0.1, 0.3 + (i % 5) * 0.1);
    // The angles are 0, 72, 144, 216 and 288 for i = 0, 8, 16, 24 and 32.
    if (i % 8 == 0) img->setRotation(i * 9.0);  // the few that physics bodies turn
    img->setAlpha(0.5 + (i % 2) * 0.5);
  }
  for (int i = 0; i < 25; ++i) {
    g.newText({.text = "Label " + std::to_string(i),
               .x = 60.0 + (i % 3) * 100,
               .y = 20.0 + i * 18,
               .fontSize = 15});
  }
  for (int i = 0; i < 20; ++i) g.newRect(10 + i * 15, 470, 12, 12)->setFill({1, 0.5, 0.2, 0.8});
  g.newText(
      {.text = "-Username or Email Already Taken\n- A Box is Blank.\n- Or Invalid Credentials",
       .x = 160,
       .y = 300,
       .width = 200,
       .height = 240,
       .fontSize = 14});
  auto table = g.newTableView(
      {.left = 0, .top = 305, .width = 170, .height = 185, .onRowRender = [](RowRenderEvent& r) {
         r.row.newText({.text = "friend" + std::to_string(r.index),
                        .x = 60,
                        .y = r.height / 2,
                        .fontSize = 15,
                        .color = {0, 0, 0, 1}});
       }});
  // Eight rows of 40 make 320 units of content in a view 185 high, so the list is longer than its
  // frame.
  for (int i = 0; i < 8; ++i) table->insertRow(40);
  e.newTextField({.x = 120, .y = 258, .placeholder = "Enter A Username:"});
  e.showAlert(
      {.title = "Friend Request", .message = "From: alice", .buttons = {"Accept", "Decline"}});
}

void BM_RenderEmptyFrame(benchmark::State& state) {
  auto device = openDevice();
  if (!device) return state.SkipWithError("no SDL");
  // One frame before the loop keeps first-frame costs out of the timing, as in the other render
  // benchmarks.
  device->renderOnly();
  for (auto _ : state) device->renderOnly();
}
// The repetitions give the library a median to report, and the single runs stay out of the output.
BENCHMARK(BM_RenderEmptyFrame)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_RenderBusyFrame(benchmark::State& state) {
  auto device = openDevice();
  if (!device) return state.SkipWithError("no SDL");
  buildBusyScene(device->engine());
  device->renderOnly();  // textures cached as they would be after the first frame
  for (auto _ : state) device->renderOnly();
}
BENCHMARK(BM_RenderBusyFrame)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The room screens' background: a 160 x 240 image drawn at 100 times its size.
void BM_RenderHugeImageFrame(benchmark::State& state) {
  auto device = openDevice();
  if (!device) return state.SkipWithError("no SDL");
  // The image becomes 16000 x 24000, so the 320 x 480 window shows a patch of only about 3.2 x 4.8
  // source pixels.
  device->engine().overlay().newImage("room.png", 160, 240)->setScale(100, 100);
  device->renderOnly();
  for (auto _ : state) device->renderOnly();
}
BENCHMARK(BM_RenderHugeImageFrame)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The match table: walls, blocks, two paddles on drag joints, a moving puck.
void BM_BareBox2dStep(benchmark::State& state) {
  b2World world(b2Vec2(0, 0));
  b2BodyDef groundDef;
  // A default body definition is static, which gives the paddles' joints a fixed first body.
  b2Body* ground = world.CreateBody(&groundDef);
  auto box = [&](float x, float y, float w, float h) {
    b2BodyDef d;
    d.position.Set(x / 32, y / 32);
    b2Body* b = world.CreateBody(&d);
    b2PolygonShape s;
    // SetAsBox takes half extents, so dividing by 64 combines the halving with 32 units a metre: a
    // width of 100 becomes 1.5625 m each side of the centre.
    s.SetAsBox(w / 64, h / 64);
    b->CreateFixture(&s, 0);
  };
  // Positions are centres, so the side walls' inner faces lie at x = 35 and x = 295.
  box(-15, 240, 100, 600), box(345, 240, 100, 600);
  // The blocks span x = 35 to 115 and 213 to 293, leaving a gap at the middle of both ends.
  box(75, 475, 80, 50), box(253, 475, 80, 50), box(75, 0, 80, 50), box(253, 0, 80, 50);
  auto circle = [&](float x, float y, float r) {
    b2BodyDef d;
    d.type = b2_dynamicBody;
    d.position.Set(x / 32, y / 32);
    b2Body* b = world.CreateBody(&d);
    b2CircleShape c;
    c.m_radius = r / 32;
    b2FixtureDef f;
    f.shape = &c;
    f.density = 1;
    f.restitution = 1;
    // Box2D clones the shape here, so the local circle may go out of scope afterwards.
    b->CreateFixture(&f);
    return b;
  };
  b2Body* puck = circle(160, 240, 20);
  puck->SetLinearVelocity(b2Vec2(6, 4));
  for (float y : {50.f, 430.f}) {
    b2Body* paddle = circle(160, y, 37);
    b2MouseJointDef j;
    // Starting the target at the paddle's own position means the joint has nothing to pull until
    // something pushes the paddle.
    j.bodyA = ground, j.bodyB = paddle, j.target = paddle->GetPosition(), j.maxForce = 1000;
    // Converts 3 Hz and damping ratio 1 into stiffness and damping using the bodies' masses, so
    // the paddle must already have its fixture.
    b2LinearStiffness(j.stiffness, j.damping, 3, 1, ground, paddle);
    world.CreateJoint(&j);
  }
  for (auto _ : state) world.Step(1.0f / 60, 8, 3);
}
BENCHMARK(BM_BareBox2dStep)->Repetitions(5)->ReportAggregatesOnly(true);

// Not like for like: here the puck comes to rest against a block after a
// while and the engine's world sleeps, while the bare puck keeps moving, so
// this ratio understates the engine's share; the two-dot pair below is the
// like-for-like figure.
void BM_EnginePhysicsFrame(benchmark::State& state) {
  platform::headless::HeadlessDevice device(
      {.engine = {.assetDir = assetDir(), .documentsDir = assetDir()}});
  Engine& e = device.engine();
  auto& p = e.physics();
  p.start();
  auto rect = [&](double x, double y, double w, double h) {
    // No size is passed to the body, so w and h reach physics only through the rectangle object.
    p.addBody(*e.overlay().newRect(x, y, w, h), {.type = BodyType::Static});
  };
  rect(-15, 240, 100, 600), rect(345, 240, 100, 600);
  rect(75, 475, 80, 50), rect(253, 475, 80, 50), rect(75, 0, 80, 50), rect(253, 0, 80, 50);
  auto puck = p.addBody(*e.overlay().newImage("puck.png", 160, 240), {.radius = 20, .bounce = 1});
  // This matches the bare puck's velocity of (6, 4) m/s at 32 units a metre: 192 / 32 = 6 and 128
  // / 32 = 4.
  puck->setVelocity(192, 128);
  std::vector<std::shared_ptr<DragJoint>> joints;
  for (double y : {50.0, 430.0}) {
    auto paddle = p.addBody(*e.overlay().newImage("puck.png", 160, y), {.radius = 37});
    joints.push_back(
        p.newDragJoint(*paddle, 160, y, {.frequencyHz = 3, .dampingRatio = 1, .maxForce = 1000}));
  }
  for (auto _ : state) e.frame();  // the whole engine frame, physics included
}
BENCHMARK(BM_EnginePhysicsFrame)->Repetitions(5)->ReportAggregatesOnly(true);

// The offline match's world: the engine's whole frame against the bare step.
void BM_BareTwoDotsStep(benchmark::State& state) {
  // The world is built outside the loop and carries its state from frame to frame; the moving dot
  // reverses every frame, so it sways in place instead of travelling away.
  bench::BareTwoDots world;
  for (auto _ : state) world.frame();
}
BENCHMARK(BM_BareTwoDotsStep)->Repetitions(5)->ReportAggregatesOnly(true);

// EngineTwoDots sets the same velocities as BareTwoDots before stepping, so the ratio of the two
// shows what the engine adds to the physics.
void BM_EngineTwoDotsFrame(benchmark::State& state) {
  bench::EngineTwoDots world(assetDir());
  for (auto _ : state) world.frame();
}
BENCHMARK(BM_EngineTwoDotsFrame)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

// Each row names the benchmark to divide and the one to divide by. The names are plain strings, so
// renaming a benchmark function means changing them here too.
int main(int argc, char** argv) {
  return bench::runBenchmarks(
      argc, argv,
      {{"busy frame / empty frame (software renderer)", "BM_RenderBusyFrame", "BM_RenderEmptyFrame",
        ""},
       {"huge-image frame / empty frame", "BM_RenderHugeImageFrame", "BM_RenderEmptyFrame", ""},
       {"engine physics frame / bare Box2D step", "BM_EnginePhysicsFrame", "BM_BareBox2dStep", ""},
       {"engine two-dots frame / bare two-dots step", "BM_EngineTwoDotsFrame", "BM_BareTwoDotsStep",
        "at most 5"}},
      [](const bench::RatioReporter& r) {
        // The line is printed only if the reporter holds a time for this benchmark. That time is
        // in nanoseconds whatever display unit was registered, so 3,500,000 prints as 3.500 ms.
        if (const auto busy = r.time("BM_RenderBusyFrame")) {
          std::printf("busy frame: median %.3f ms (goal at most 4 ms)\n", *busy / 1e6);
        }
      });
}
