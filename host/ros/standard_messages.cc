/*
 * Lays out the standard ROS messages as CDR bytes and supplies the schema text that describes
 * them. Each message type has one Lay template that lists its fields in order, and it runs in two
 * passes: Measured counts the bytes, Written puts them into the caller's buffer. As both passes go
 * through the same Lay, size and contents cannot drift apart. The order of the Put calls has to
 * match the field order in the schema texts, because CDR carries no field names.
 */
#include "host/ros/standard_messages.h"

#include <initializer_list>
#include <string>

#include "host/ros/cdr.h"

namespace ros {
namespace {

// A type that schemas refer to, held as constants so that several schemas can share it.
struct Definition {
  std::string_view name;  // as fields refer to it: pkg/Type
  std::string_view text;
};

// PutTime writes these two fields in this order; a change to one needs the same change to the
// other.
constexpr Definition kTime{"builtin_interfaces/Time", "int32 sec\nuint32 nanosec\n"};
constexpr Definition kHeader{"std_msgs/Header", "builtin_interfaces/Time stamp\nstring frame_id\n"};
constexpr Definition kVector3{"geometry_msgs/Vector3", "float64 x\nfloat64 y\nfloat64 z\n"};
constexpr Definition kQuaternion{"geometry_msgs/Quaternion",
                                 "float64 x 0\nfloat64 y 0\nfloat64 z 0\nfloat64 w 1\n"};
constexpr Definition kTransform{"geometry_msgs/Transform",
                                "geometry_msgs/Vector3 translation\n"
                                "geometry_msgs/Quaternion rotation\n"};
constexpr Definition kTransformStamped{"geometry_msgs/TransformStamped",
                                       "std_msgs/Header header\n"
                                       "string child_frame_id\n"
                                       "geometry_msgs/Transform transform\n"};

// rosbag2's form: the type's text, then each dependency after a blank line
// and a line of 80 '=', in the order of their names.
std::string SchemaText(std::string_view text, std::initializer_list<Definition> dependencies) {
  // The type's own text comes without a MSG line; with no dependencies it is the whole schema.
  std::string schema(text);
  for (const Definition& dependency : dependencies) {
    // The text so far ends in a newline, so this first one makes the blank line.
    schema += "\n" + std::string(80, '=') + "\nMSG: ";
    schema += dependency.name;
    schema += "\n";
    schema += dependency.text;
  }
  return schema;
}

template <CdrPass kPass>
void PutTime(CdrLayout<kPass>& out, const Time& time) {
  out.Put(time.sec);
  out.Put(time.nanosec);
}

template <CdrPass kPass>
void PutHeader(CdrLayout<kPass>& out, const Time& stamp, std::string_view frameId) {
  PutTime(out, stamp);
  out.PutString(frameId);
}

template <CdrPass kPass>
void PutDoubles(CdrLayout<kPass>& out, std::span<const double> values) {
  // A CDR sequence starts with a 32-bit count, hence the cast from size_t. An empty list is the
  // count 0 and nothing more.
  out.Put(static_cast<uint32_t>(values.size()));
  for (const double value : values) out.Put(value);
}

template <CdrPass kPass>
void PutVector(CdrLayout<kPass>& out, const Vector3& v) {
  out.Put(v.x);
  out.Put(v.y);
  out.Put(v.z);
}

template <CdrPass kPass>
void PutQuaternion(CdrLayout<kPass>& out, const Quaternion& q) {
  out.Put(q.x);
  out.Put(q.y);
  out.Put(q.z);
  out.Put(q.w);
}

// A covariance matrix, row-major; first -1 says the quantity is unknown.
template <CdrPass kPass>
void PutCovariance(CdrLayout<kPass>& out, double first) {
  // float64[9] has a fixed length, so no count goes first: this value and eight zeros make the
  // nine.
  out.Put(first);
  for (int i = 1; i < 9; ++i) out.Put(0.0);
}

// Readers match names, positions and velocities by index, so the lists share one order. Velocity
// may be empty, which says that there is none.
template <CdrPass kPass>
void Lay(CdrLayout<kPass>& out, const JointStateMessage& message) {
  PutHeader(out, message.stamp, "");
  out.Put(static_cast<uint32_t>(message.names.size()));
  for (const std::string_view name : message.names) out.PutString(name);
  PutDoubles(out, message.position);
  PutDoubles(out, message.velocity);
  // The effort list, left empty: the message has no such values, but the schema's field must still
  // be there.
  PutDoubles(out, {});
}

template <CdrPass kPass>
void Lay(CdrLayout<kPass>& out, const ImuMessage& message) {
  PutHeader(out, message.stamp, message.frameId);
  // A default Quaternion is the identity, w = 1, which keeps the field a valid rotation; the -1
  // that follows tells readers to disregard it.
  PutQuaternion(out, {});
  PutCovariance(out, -1);
  PutVector(out, {});
  PutCovariance(out, -1);
  PutVector(out, message.acceleration);
  // Unlike the two above, this quantity is measured, so no -1: all zeros mean that its covariance
  // is not known.
  PutCovariance(out, 0);
}

template <CdrPass kPass>
void Lay(CdrLayout<kPass>& out, const RangeMessage& message) {
  PutHeader(out, message.stamp, message.frameId);
  out.Put(kRadiationInfrared);
  out.Put(message.fieldOfView);
  out.Put(message.minRange);
  out.Put(message.maxRange);
  out.Put(message.range);
  // The variance is a float32 in the schema; a plain 0.0 would be a double, twice as wide.
  out.Put(0.0f);
}

template <CdrPass kPass>
void Lay(CdrLayout<kPass>& out, const StringMessage& message) {
  out.PutString(message.data);
}

template <CdrPass kPass>
void Lay(CdrLayout<kPass>& out, const TfMessage& message) {
  out.Put(static_cast<uint32_t>(message.transforms.size()));
  for (const TransformStamped& transform : message.transforms) {
    // A header per transform, as the schema asks, but all of them with the message's one stamp.
    // The parent link is the header's frame and the child follows as child_frame_id.
    PutHeader(out, message.stamp, transform.parent);
    out.PutString(transform.child);
    PutVector(out, transform.pose.translation);
    PutQuaternion(out, transform.pose.rotation);
  }
}

template <CdrPass kPass>
void Lay(CdrLayout<kPass>& out, const ClockMessage& message) {
  PutTime(out, message.clock);
}

// Walks the whole message without a buffer, so the cost grows with its names, values and
// transforms.
template <typename Message>
std::size_t Measured(const Message& message) {
  CdrLayout<CdrPass::kMeasure> out;
  Lay(out, message);
  return out.Size();
}

// The bytes must have the room that Measured gives for the same, unchanged message.
template <typename Message>
void Written(const Message& message, std::span<uint8_t> bytes) {
  CdrLayout<CdrPass::kWrite> out(bytes);
  Lay(out, message);
}

}  // namespace

std::string_view JointStateSchema() {
  // Put together on the first call and kept, so the returned view stays good while the program
  // runs. The other schemas do the same.
  static const std::string text = SchemaText(
      "std_msgs/Header header\n"
      "string[] name\n"
      "float64[] position\n"
      "float64[] velocity\n"
      "float64[] effort\n",
      {kTime, kHeader});
  return text;
}

std::string_view ImuSchema() {
  static const std::string text = SchemaText(
      "std_msgs/Header header\n"
      "geometry_msgs/Quaternion orientation\n"
      "float64[9] orientation_covariance\n"
      "geometry_msgs/Vector3 angular_velocity\n"
      "float64[9] angular_velocity_covariance\n"
      "geometry_msgs/Vector3 linear_acceleration\n"
      "float64[9] linear_acceleration_covariance\n",
      {kTime, kQuaternion, kVector3, kHeader});
  return text;
}

std::string_view RangeSchema() {
  static const std::string text = SchemaText(
      "std_msgs/Header header\n"
      "\n"
      "uint8 ULTRASOUND=0\n"
      "uint8 INFRARED=1\n"
      "\n"
      "uint8 radiation_type\n"
      "float32 field_of_view\n"
      "float32 min_range\n"
      "float32 max_range\n"
      "float32 range\n"
      "float32 variance\n",
      {kTime, kHeader});
  return text;
}

std::string_view StringSchema() {
  static const std::string text = SchemaText("string data\n", {});
  return text;
}

std::string_view TfSchema() {
  // The list holds indirect dependencies too: TransformStamped needs Header and Transform, Header
  // needs Time, and Transform needs Vector3 and Quaternion. A reader could not resolve the type if
  // one were left out.
  static const std::string text =
      SchemaText("geometry_msgs/TransformStamped[] transforms\n",
                 {kTime, kQuaternion, kTransform, kTransformStamped, kVector3, kHeader});
  return text;
}

std::string_view ClockSchema() {
  static const std::string text = SchemaText("builtin_interfaces/Time clock\n", {kTime});
  return text;
}

// The size depends on the number of joints, the lengths of their names and whether there are
// velocities, so it is measured for each message.
std::size_t PayloadSize(const JointStateMessage& message) {
  return Measured(message);
}
void WritePayload(const JointStateMessage& message, std::span<uint8_t> out) {
  Written(message, out);
}

std::size_t PayloadSize(const ImuMessage& message) {
  return Measured(message);
}
void WritePayload(const ImuMessage& message, std::span<uint8_t> out) {
  Written(message, out);
}

std::size_t PayloadSize(const RangeMessage& message) {
  return Measured(message);
}
void WritePayload(const RangeMessage& message, std::span<uint8_t> out) {
  Written(message, out);
}

std::size_t PayloadSize(const StringMessage& message) {
  return Measured(message);
}
void WritePayload(const StringMessage& message, std::span<uint8_t> out) {
  Written(message, out);
}

// Every transform carries its link names as strings, so the size is no fixed multiple of their
// number.
std::size_t PayloadSize(const TfMessage& message) {
  return Measured(message);
}
void WritePayload(const TfMessage& message, std::span<uint8_t> out) {
  Written(message, out);
}

std::size_t PayloadSize(const ClockMessage& message) {
  return Measured(message);
}
void WritePayload(const ClockMessage& message, std::span<uint8_t> out) {
  Written(message, out);
}

}  // namespace ros
