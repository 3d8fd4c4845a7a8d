/*
 * Scans a URDF text for its joints and turns them into poses by quaternion arithmetic. Parse pulls
 * tags from NextTag until it meets a joint, then hands the same read position to ParseJoint, which
 * takes the tags up to the closing one, so the outer loop goes on behind the joint. Faults travel
 * back as text, an empty string meaning success, and the caller's description changes only once
 * the whole text has been read. JointPose relies on the rotation and the unit axis that Parse
 * worked out.
 */
#include "host/ros/robot_description.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "host/ros/quadruped_urdf.h"

namespace ros {
namespace {

// The Hamilton product: it turns by b first and then by a, so the arguments cannot be swapped. Two
// quarter turns about z, {0, 0, 0.707, 0.707} each, give z = 0.5 + 0.5 = 1 and w = 0.5 - 0.5 = 0,
// a half turn.
Quaternion Multiply(const Quaternion& a, const Quaternion& b) {
  return {
      a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
      a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// Forms q * v * conjugate(q), with v as a quaternion of w 0. The conjugate is the inverse only for
// a q of length 1; any other length would scale v by its square.
Vector3 Rotate(const Quaternion& q, const Vector3& v) {
  const Quaternion p = Multiply(Multiply(q, {v.x, v.y, v.z, 0}), {-q.x, -q.y, -q.z, q.w});
  return {p.x, p.y, p.z};
}

// URDF's fixed-axis roll, pitch, yaw: about x, then y, then z.
Quaternion FromRpy(const Vector3& rpy) {
  // A quaternion holds the sine and cosine of half its turn. A yaw of pi/2 alone gives z = cr * cp
  // * sy = 0.707 and w = cr * cp * cy = 0.707.
  const double cr = std::cos(rpy.x / 2);
  const double sr = std::sin(rpy.x / 2);
  const double cp = std::cos(rpy.y / 2);
  const double sp = std::sin(rpy.y / 2);
  const double cy = std::cos(rpy.z / 2);
  const double sy = std::sin(rpy.z / 2);
  return {sr * cp * cy - cr * sp * sy, cr * sp * cy + sr * cp * sy, cr * cp * sy - sr * sp * cy,
          cr * cp * cy + sr * sp * sy};
}

// One tag of the file: its name ("/joint" for a closing one) and attributes.
struct Tag {
  // Views into the scanned text, which must outlive the tag.
  std::string_view name;
  std::vector<std::pair<std::string_view, std::string_view>> attributes;
  bool closed = false;  // <.../>
  // No value tells a missing attribute from an empty one; of two with the same key the first
  // counts.
  std::optional<std::string_view> Attribute(std::string_view key) const {
    for (const auto& [k, v] : attributes) {
      if (k == key) return v;
    }
    return std::nullopt;
  }
};

bool IsBlank(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

// The next tag from at, comments and declarations skipped; false at the end
// or on a tag that does not close.
bool NextTag(std::string_view text, std::size_t& at, Tag& tag, std::string& error) {
  for (;;) {
    const std::size_t open = text.find('<', at);
    // The plain end leaves error as it was, so a caller tells it from a fault by an empty error.
    if (open == std::string_view::npos) return false;
    // Tested before the search for '>', because a comment may hold tags of its own.
    if (text.substr(open, 4) == "<!--") {
      const std::size_t end = text.find("-->", open);
      if (end == std::string_view::npos) return error = "a comment that does not end", false;
      at = end + 3;
      continue;
    }
    const std::size_t close = text.find('>', open);
    if (close == std::string_view::npos) return error = "a tag that does not end", false;
    at = close + 1;
    if (text[open + 1] == '?') continue;
    std::string_view body = text.substr(open + 1, close - open - 1);
    tag = {};
    if (!body.empty() && body.back() == '/') {
      tag.closed = true;
      body.remove_suffix(1);
    }
    std::size_t i = 0;
    while (i < body.size() && !IsBlank(body[i])) ++i;
    tag.name = body.substr(0, i);
    for (;;) {
      while (i < body.size() && IsBlank(body[i])) ++i;
      if (i == body.size()) break;
      const std::size_t eq = body.find("=\"", i);
      // Without a further =" end becomes npos too, so eq + 2 cannot wrap around. In the body axis
      // xyz="0 1 0", i is 5, eq 8 and end 15: the key is xyz and the value the five characters
      // from 10 on.
      const std::size_t end = eq == std::string_view::npos ? eq : body.find('"', eq + 2);
      if (end == std::string_view::npos) return error = "an attribute without a value", false;
      tag.attributes.emplace_back(body.substr(i, eq - i), body.substr(eq + 2, end - eq - 2));
      i = end + 1;
    }
    return true;
  }
}

// Wants exactly count numbers: too few, or anything but blanks after the last, fails. from_chars
// does not skip leading blanks, hence the loop before each number.
bool ParseNumbers(std::string_view text, double* out, std::size_t count) {
  for (std::size_t n = 0; n < count; ++n) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out[n]);
    if (ec != std::errc()) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  }
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text.empty();
}

bool ParseVector(std::optional<std::string_view> text, Vector3& out) {
  double v[3];
  // Read into a local first, so a missing or faulty text leaves out unchanged.
  if (!text || !ParseNumbers(*text, v, 3)) return false;
  out = {v[0], v[1], v[2]};
  return true;
}

std::string_view LocatorOf(std::string_view joint) {
  for (const JointPrimitive& known : kJointPrimitives) {
    if (known.joint == joint) return known.locator;
  }
  return {};
}

// The joint's elements up to its closing tag.
std::string ParseJoint(std::string_view text, std::size_t& at, Joint& joint) {
  std::string error;
  Tag tag;
  bool origin = false;
  bool axis = false;
  bool limit = false;
  while (NextTag(text, at, tag, error)) {
    if (tag.name == "/joint") break;
    if (tag.name == "parent" || tag.name == "child") {
      const std::optional<std::string_view> link = tag.Attribute("link");
      if (!link) return "<" + std::string(tag.name) + "> without a link";
      (tag.name == "parent" ? joint.parent : joint.child) = std::string(*link);
    } else if (tag.name == "origin") {
      origin = ParseVector(tag.Attribute("xyz"), joint.xyz) &&
               ParseVector(tag.Attribute("rpy"), joint.rpy);
      if (!origin) return "an <origin> without three numbers in xyz and in rpy";
    } else if (tag.name == "axis") {
      axis = ParseVector(tag.Attribute("xyz"), joint.axis);
      if (!axis) return "an <axis> without three numbers";
    } else if (tag.name == "limit") {
      const std::optional<std::string_view> lower = tag.Attribute("lower");
      const std::optional<std::string_view> upper = tag.Attribute("upper");
      limit = lower && upper && ParseNumbers(*lower, &joint.lower, 1) &&
              ParseNumbers(*upper, &joint.upper, 1);
      if (!limit) return "a <limit> without a lower and an upper number";
    }
  }
  // The loop ends alike on a fault and at the end of the text, so the scanner's error is looked at
  // before the missing elements.
  if (!error.empty()) return error;
  if (joint.parent.empty() || joint.child.empty()) return "no parent or no child";
  if (!origin) return "no <origin>";
  if (joint.moving && (!axis || !limit)) return "no <axis> or no <limit>";
  return "";
}

}  // namespace

Pose Compose(const Pose& a, const Pose& b) {
  // b's offset is given in a's child frame, so a turns it before it is added: with a at {1, 0, 0}
  // and turned a quarter about z, a b at {1, 0, 0} ends up at {1, 1, 0}.
  const Vector3 moved = Rotate(a.rotation, b.translation);
  return {{a.translation.x + moved.x, a.translation.y + moved.y, a.translation.z + moved.z},
          Multiply(a.rotation, b.rotation)};
}

std::string RobotDescription::Parse(std::string_view urdf, RobotDescription& description) {
  RobotDescription parsed;
  parsed.urdf_ = std::string(urdf);
  // The tags view parsed's own copy of the text. Joints copy their names out of it, so none of
  // them refers to it when parsed is moved from.
  const std::string_view text = parsed.urdf_;
  std::size_t at = 0;
  std::string error;
  Tag tag;
  while (NextTag(text, at, tag, error)) {
    if (tag.name != "joint") continue;
    Joint joint;
    joint.name = std::string(tag.Attribute("name").value_or(""));
    const std::string_view type = tag.Attribute("type").value_or("");
    if (type != "revolute" && type != "fixed") {
      return "joint " + joint.name + ": type \"" + std::string(type) +
             "\" is not revolute or fixed";
    }
    joint.moving = type == "revolute";
    if (joint.moving) {
      joint.locator = LocatorOf(joint.name);
      if (joint.locator.empty()) return "joint " + joint.name + ": reads no primitive";
    }
    if (std::string fault = ParseJoint(text, at, joint); !fault.empty()) {
      return "joint " + joint.name + ": " + fault;
    }
    // Worked out once: a moving joint's transform is made every frame.
    joint.rotation = FromRpy(joint.rpy);
    Vector3& a = joint.axis;
    const double norm = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    if (joint.moving && norm == 0) return "joint " + joint.name + ": an axis of length 0";
    // JointPose needs length 1 to make a pure rotation: {0, 0, 2} becomes {0, 0, 1}. A fixed joint
    // may have no axis, and dividing by its zero length would give NaN.
    if (joint.moving) a = {a.x / norm, a.y / norm, a.z / norm};
    parsed.joints_.push_back(std::move(joint));
  }
  if (!error.empty()) return error;
  description = std::move(parsed);
  return "";
}

const RobotDescription& RobotDescription::Quadruped() {
  // Built once, on the first call, and const from then on, so pointers to its joints and views of
  // their names stay good while the program runs.
  static const RobotDescription quadruped = [] {
    RobotDescription description;
    if (const std::string fault = Parse(kQuadrupedUrdf, description); !fault.empty()) {
      // The file is the program's own: a fault in it is a fault of the build.
      std::fprintf(stderr, "robothost: quadruped.urdf: %s\n", fault.c_str());
      std::abort();
    }
    return description;
  }();
  return quadruped;
}

const Joint* RobotDescription::JointOf(std::string_view locator) const {
  for (const Joint& joint : joints_) {
    if (joint.moving && joint.locator == locator) return &joint;
  }
  return nullptr;
}

Pose RobotDescription::JointPose(const Joint& joint, double angle) {
  Pose pose{joint.xyz, joint.rotation};
  if (!joint.moving) return pose;
  const Vector3& a = joint.axis;
  const double s = std::sin(angle / 2);
  // Multiplied on the right, the turn comes first and the origin's rotation after it, so the axis
  // is read in the joint's own frame. At angle 0 the factor is {0, 0, 0, 1} and changes nothing.
  pose.rotation = Multiply(pose.rotation, {a.x * s, a.y * s, a.z * s, std::cos(angle / 2)});
  return pose;
}

}  // namespace ros
