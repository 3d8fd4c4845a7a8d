// The emulated quadruped as a URDF (quadruped.urdf, compiled in): its
// joints as the file gives them, which primitive of the robot model each
// moving joint reads, and the transform a joint makes at an angle, from which
// a viewer puts the robot together (forward kinematics, one joint at a time).
#ifndef HOST_ROS_ROBOT_DESCRIPTION_H_
#define HOST_ROS_ROBOT_DESCRIPTION_H_

#include <string>
#include <string_view>
#include <vector>

namespace ros {

struct Vector3 {
  double x = 0;
  double y = 0;
  double z = 0;
};

struct Quaternion {
  double x = 0;
  double y = 0;
  double z = 0;
  double w = 1;
};

// Where a child frame sits in its parent's: a point p of the child is
// rotation * p + translation in the parent.
struct Pose {
  Vector3 translation;
  Quaternion rotation;
};

// a then b: b's child frame in a's parent frame.
Pose Compose(const Pose& a, const Pose& b);

struct Joint {
  std::string name;
  bool moving = false;  // revolute; otherwise fixed
  std::string parent;   // link names
  std::string child;
  Vector3 xyz;  // the origin
  Vector3 rpy;
  Vector3 axis;         // of length 1
  Quaternion rotation;  // the origin's, of rpy
  double lower = 0;     // rad
  double upper = 0;
  std::string_view locator;  // the primitive a moving joint reads
};

class RobotDescription {
 public:
  // The quadruped's, read from the file compiled in on first use.
  static const RobotDescription& Quadruped();

  // Reads the joints of a URDF in this file's form; returns "" or what is
  // wrong. A moving joint must be one of the quadruped's (it gets its
  // primitive from there).
  static std::string Parse(std::string_view urdf, RobotDescription& description);

  std::string_view Urdf() const { return urdf_; }
  // In the file's order, the order of the joint channels' names.
  const std::vector<Joint>& Joints() const { return joints_; }
  // The link every other hangs from.
  static constexpr std::string_view kRootLink = "base_link";
  // The moving joint that reads the locator's angle, or null.
  const Joint* JointOf(std::string_view locator) const;

  // The joint's child frame in its parent's at the angle (rad; a fixed
  // joint has none): its origin, then the turn about its axis.
  static Pose JointPose(const Joint& joint, double angle);

 private:
  std::string urdf_;
  std::vector<Joint> joints_;
};

// The quadruped's moving joints and the primitive each reads, by joint name.
struct JointPrimitive {
  std::string_view joint;
  std::string_view locator;
};
inline constexpr JointPrimitive kJointPrimitives[] = {
    {"neck_tilt", "PRM:/r1/c1-Joint2:11"},       {"head_pan", "PRM:/r1/c1/c2-Joint2:12"},
    {"head_tilt", "PRM:/r1/c1/c2/c3-Joint2:13"}, {"mouth", "PRM:/r1/c1/c2/c3/c4-Joint2:14"},
    {"lf_hip_pitch", "PRM:/r2/c1-Joint2:21"},    {"lf_hip_roll", "PRM:/r2/c1/c2-Joint2:22"},
    {"lf_knee", "PRM:/r2/c1/c2/c3-Joint2:23"},   {"rf_hip_pitch", "PRM:/r4/c1-Joint2:41"},
    {"rf_hip_roll", "PRM:/r4/c1/c2-Joint2:42"},  {"rf_knee", "PRM:/r4/c1/c2/c3-Joint2:43"},
    {"lr_hip_pitch", "PRM:/r3/c1-Joint2:31"},    {"lr_hip_roll", "PRM:/r3/c1/c2-Joint2:32"},
    {"lr_knee", "PRM:/r3/c1/c2/c3-Joint2:33"},   {"rr_hip_pitch", "PRM:/r5/c1-Joint2:51"},
    {"rr_hip_roll", "PRM:/r5/c1/c2-Joint2:52"},  {"rr_knee", "PRM:/r5/c1/c2/c3-Joint2:53"},
    {"tail_tilt", "PRM:/r6/c1-Joint2:61"},       {"tail_pan", "PRM:/r6/c2-Joint2:62"},
};

// The sensors with a link of their own: the accelerometer's (its three axes
// are the body's) and the three distance sensors, each on /range/<name>.
inline constexpr std::string_view kImuLink = "imu_link";
struct RangeSensor {
  std::string_view locator;
  std::string_view name;  // of the topic
  std::string_view link;
};
inline constexpr RangeSensor kRangeSensors[] = {
    {"PRM:/p1-Sensor:p1", "body_psd", "body_psd_link"},
    {"PRM:/r1/c1/c2/c3/p1-Sensor:p1", "psd_near", "psd_near_link"},
    {"PRM:/r1/c1/c2/c3/p2-Sensor:p2", "psd_far", "psd_far_link"},
};
// The accelerometer's primitives by body axis: x forward, y left, z up.
inline constexpr std::string_view kAccLocators[3] = {"PRM:/a2-Sensor:a2", "PRM:/a1-Sensor:a1",
                                                     "PRM:/a3-Sensor:a3"};

}  // namespace ros

#endif  // HOST_ROS_ROBOT_DESCRIPTION_H_
