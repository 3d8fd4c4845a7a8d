#include "host/robot/synthetic_robot.h"

#include <algorithm>

#include "host/robot/robot_model.h"

namespace robot {
namespace {

using units::Degrees;

// A sine table computed by the compiler, so that no library's sin() decides
// the readings: sin(2π i / kSineSteps) scaled by 2^30.
constexpr std::size_t kSineSteps = 4096;
constexpr int kSineShift = 30;

constexpr std::array<int32_t, kSineSteps> MakeSineTable() {
  constexpr double kPi = 3.14159265358979323846;
  std::array<int32_t, kSineSteps> table{};
  for (std::size_t i = 0; i < kSineSteps; ++i) {
    double x = 2 * kPi * static_cast<double>(i) / kSineSteps;
    if (x > kPi) x -= 2 * kPi;
    double term = x;
    double sum = x;
    for (int n = 1; n < 30; ++n) {
      term *= -x * x / ((2.0 * n) * (2.0 * n + 1));
      sum += term;
    }
    const double scaled = sum * (1 << kSineShift);
    table[i] = static_cast<int32_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
  }
  return table;
}
constexpr std::array<int32_t, kSineSteps> kSine = MakeSineTable();
static_assert(kSine[0] == 0 && kSine[kSineSteps / 4] == (1 << kSineShift));

// amplitude · sin(2π frame / period + quarter-turns · π/2).
int32_t Wave(int32_t amplitude, uint64_t frame, uint64_t period, uint64_t quarterTurns = 0) {
  const uint64_t step = (frame % period) * kSineSteps / period + quarterTurns * (kSineSteps / 4);
  const int64_t product = static_cast<int64_t>(amplitude) * kSine[step % kSineSteps];
  return static_cast<int32_t>(product / (int64_t{1} << kSineShift));
}

// How one joint holds the standing pose: its reference is pose plus a breath
// (or, for the tail, a wag); the joint follows it lagFrames late and sags
// under load, and the servo's duty answers the tracking error.
struct JointMotion {
  int32_t pose = 0;       // µrad
  int32_t amplitude = 0;  // µrad; negative: the opposite phase
  uint64_t period = SyntheticRobot::kBreathPeriod;
  uint64_t lagFrames = 2;
  int32_t sag = 0;      // µrad, added to the actual angle
  int32_t gain = 20;    // PWM steps per mrad of tracking error
  int32_t noise = 120;  // µrad
};

constexpr JointMotion Breathing(double pose, double amplitude, double sag) {
  return {Degrees(pose), Degrees(amplitude), SyntheticRobot::kBreathPeriod, 2, Degrees(sag)};
}

constexpr std::array<JointMotion, kPrimitiveCount> MakeJointMotions() {
  std::array<JointMotion, kPrimitiveCount> motions{};
  motions[12] = Breathing(-15, 0.3, -0.10);  // HEAD TILT1
  motions[13] = Breathing(0, 0, 0);          // HEAD PAN
  motions[14] = Breathing(10, -0.2, -0.05);  // HEAD TILT2
  motions[15] = Breathing(-2, 0, 0);         // MOUTH
  for (std::size_t leg : {16, 20}) {         // front legs
    motions[leg] = Breathing(8, 0.4, -0.12);
    motions[leg + 1] = Breathing(6, 0.1, -0.05);
    motions[leg + 2] = Breathing(32, -0.8, -0.20);
  }
  for (std::size_t leg : {24, 28}) {  // rear legs
    motions[leg] = Breathing(-12, 0.4, -0.12);
    motions[leg + 1] = Breathing(6, 0.1, -0.05);
    motions[leg + 2] = Breathing(78, -0.8, -0.25);
  }
  motions[32] = Breathing(30, 0.5, -0.10);                                   // TAIL TILT
  motions[33] = {0, Degrees(22), SyntheticRobot::kWagPeriod, 2, 0, 4, 120};  // TAIL PAN
  return motions;
}
constexpr std::array<JointMotion, kPrimitiveCount> kJointMotions = MakeJointMotions();

// Every event repeats with its period in frames (back stroke every 10 s, chin
// scratch 13 s, head pat 7.6 s, hand 16 s); the seed shifts each one's start.
constexpr std::array<uint64_t, 4> kEventPeriod{1250, 1625, 950, 2000};

// Accelerometers: a body pitched 2° nose down, rising and falling a little
// with each breath.
constexpr int32_t kAccXStanding = 342244;   // g · sin 2°
constexpr int32_t kAccZStanding = 9800677;  // g · cos 2°
constexpr int32_t kAccNoise = 20000;

// The scene: floor 280 mm ahead of the body sensor, a wall 720 mm before the
// head, a hand 150 mm before it while one is held up.
constexpr int32_t kFloorDistance = 280000;
constexpr int32_t kWallDistance = 720000;
constexpr int32_t kHandDistance = 150000;

// Clamps value to row's range, flagging it when it was outside.
Frame Sensed(std::size_t row, int64_t value) {
  const Primitive& primitive = kPrimitives[row];
  Frame frame;
  if (value < primitive.min || value > primitive.max) frame.signal = kSignalOutOfRange;
  frame.value = static_cast<int32_t>(std::clamp<int64_t>(value, primitive.min, primitive.max));
  return frame;
}

Frame Switch(bool pressed) {
  Frame frame;
  frame.value = pressed ? 1 : 0;
  return frame;
}

}  // namespace

SyntheticRobot::SyntheticRobot(uint64_t seed) : state_(seed) {
  for (const Primitive& primitive : kPrimitives) locators_.emplace_back(primitive.locator);
  for (std::size_t event = 0; event < kEventCount; ++event) {
    eventPhase_[event] = Random() % kEventPeriod[event];
  }
}

bool SyntheticRobot::Next(SensorRecord& record) {
  record.record = record_++;
  record.entries.resize(kPrimitiveCount);
  for (std::size_t row = 0; row < kPrimitiveCount; ++row) {
    Entry& entry = record.entries[row];
    entry.locator = locators_[row];
    entry.locatorIndex = static_cast<uint32_t>(row);
    entry.frameNumber = static_cast<uint32_t>(frame_);
    for (std::size_t k = 0; k < kFramesPerEntry; ++k) entry.frames[k] = Reading(row, frame_ + k);
  }
  frame_ += kFramesPerRecord;
  return true;
}

Frame SyntheticRobot::Reading(std::size_t row, uint64_t frame) {
  if (kPrimitives[row].kind == PrimitiveKind::kJoint) return JointReading(row, frame);
  switch (row) {
    case 0:  // ACC Y
      return Sensed(row, Noise(kAccNoise));
    case 1:  // ACC X
      return Sensed(row, kAccXStanding + Wave(17000, frame, kBreathPeriod) + Noise(kAccNoise));
    case 2:  // ACC Z
      return Sensed(row, kAccZStanding + Wave(12000, frame, kBreathPeriod, 1) + Noise(kAccNoise));
    case 3:  // BODY PSD
      return Sensed(row, kFloorDistance + Wave(800, frame, kBreathPeriod) + Noise(1500));
    case 4:  // WLAN SW: the wireless LAN is switched on
      return Switch(true);
    case 5:  // BACK SW R: a stroke runs from the front switch to the rear one
      return Switch(During(kBackStroke, frame, 80, 140));
    case 6:  // BACK SW M
      return Switch(During(kBackStroke, frame, 40, 100));
    case 7:  // BACK SW F
      return Switch(During(kBackStroke, frame, 0, 60));
    case 8:  // HEAD SENSOR
      return During(kHeadPat, frame, 0, 180) ? Sensed(row, 2400 + Noise(250)) : Sensed(row, 0);
    case 9:  // CHIN SW
      return Switch(During(kChinScratch, frame, 0, 75));
    case 10:    // PSD NEAR: the wall is beyond its range
    case 11: {  // PSD FAR: the hand is too near for it
      const bool hand = During(kHandInFront, frame, 0, 250);
      const int32_t distance =
          hand ? kHandDistance : kWallDistance + Wave(1500, frame, kBreathPeriod, 2);
      return Sensed(row, distance + Noise(row == 10 ? 1000 : 4000));
    }
    default:  // the paw switches: standing on all fours
      return Switch(true);
  }
}

Frame SyntheticRobot::JointReading(std::size_t row, uint64_t frame) {
  const Primitive& primitive = kPrimitives[row];
  const JointMotion& motion = kJointMotions[row];
  const uint64_t lagged = frame >= motion.lagFrames ? frame - motion.lagFrames : 0;
  const int64_t reference = std::clamp<int64_t>(
      motion.pose + Wave(motion.amplitude, frame, motion.period), primitive.min, primitive.max);
  const int64_t actual = static_cast<int64_t>(motion.pose) +
                         Wave(motion.amplitude, lagged, motion.period) + motion.sag +
                         Noise(motion.noise);
  Frame reading = Sensed(row, actual);
  reading.refValue = static_cast<int32_t>(reference);
  const int64_t duty = (reference - reading.value) * motion.gain / 1000;
  reading.pwm = static_cast<int16_t>(std::clamp<int64_t>(duty, kPwmMin, kPwmMax));
  return reading;
}

bool SyntheticRobot::During(Event event, uint64_t frame, uint64_t from, uint64_t to) const {
  const uint64_t sinceStart = (frame + eventPhase_[event]) % kEventPeriod[event];
  return sinceStart >= from && sinceStart < to;
}

// splitmix64: small, fast and the same everywhere.
uint64_t SyntheticRobot::Random() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

// The sum of four uniform draws from [-a, a] has the standard deviation
// a · 2/√3, so a = sigma · √3/2.
int32_t SyntheticRobot::Noise(int32_t sigma) {
  const int64_t half = std::max<int64_t>(1, static_cast<int64_t>(sigma) * 866 / 1000);
  const uint64_t width = static_cast<uint64_t>(2 * half + 1);
  int64_t sum = 0;
  for (int i = 0; i < 4; ++i) sum += static_cast<int64_t>(Random() % width) - half;
  return static_cast<int32_t>(sum);
}

}  // namespace robot
