// A robot standing still: gravity on the vertical accelerometer axis (Z, up),
// a slow breathing of body, legs and head, a wagging tail, distance readings
// with noise, and someone stroking its back, scratching its chin, patting its
// head and holding a hand in front of its face now and then.
//
// Records are a pure function of the seed: the same seed gives the same
// records on any platform (own generator and sine table, integer arithmetic).
#ifndef HOST_ROBOT_SYNTHETIC_ROBOT_H_
#define HOST_ROBOT_SYNTHETIC_ROBOT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/robot/record_source.h"
#include "host/robot/sensor_record.h"

namespace robot {

class SyntheticRobot final : public RecordSource {
 public:
  // Frame periods (8 ms frames) of the robot's motions.
  static constexpr uint64_t kBreathPeriod = 375;  // 3 s
  static constexpr uint64_t kWagPeriod = 96;      // 0.768 s

  explicit SyntheticRobot(uint64_t seed);

  // The robot model's 34 locators, in its order.
  const std::vector<std::string>& Locators() const override { return locators_; }

  // Records 0, 1, 2, ... with frame numbers 0, 4, 8, ...; never ends.
  bool Next(SensorRecord& record) override;

 private:
  enum Event { kBackStroke, kChinScratch, kHeadPat, kHandInFront, kEventCount };

  Frame Reading(std::size_t row, uint64_t frame);
  Frame JointReading(std::size_t row, uint64_t frame);
  // Whether event is on at frame, between from and to frames after its start.
  bool During(Event event, uint64_t frame, uint64_t from, uint64_t to) const;
  uint64_t Random();
  // Roughly normal noise with this standard deviation.
  int32_t Noise(int32_t sigma);

  std::vector<std::string> locators_;
  uint64_t state_;
  std::array<uint64_t, kEventCount> eventPhase_{};
  uint64_t record_ = 0;
  uint64_t frame_ = 0;
};

}  // namespace robot

#endif  // HOST_ROBOT_SYNTHETIC_ROBOT_H_
