/*
 * Puts the kinds of primitives into words and finds a primitive by its exact locator in the
 * constant table kPrimitives.
 */
#include "host/robot/robot_model.h"

namespace robot {

std::string_view KindName(PrimitiveKind kind) {
  switch (kind) {
    case PrimitiveKind::kSensor:
      return "sensor";
    case PrimitiveKind::kSwitch:
      return "switch";
    case PrimitiveKind::kJoint:
      return "joint";
  }
  // Reached only by a value that is none of the enumerators. Without a default case, compilers can
  // warn when a new kind is not handled.
  return "?";
}

std::string_view SignalMeaning(PrimitiveKind kind) {
  switch (kind) {
    case PrimitiveKind::kSensor:
      return "bit 0: the quantity was out of range, value is the nearer end of the range";
    case PrimitiveKind::kSwitch:
      return "always 0";
    case PrimitiveKind::kJoint:
      return "bit 0: the angle was out of range, value is the nearer limit; refSignal bit 0: servo "
             "off";
  }
  return "?";
}

const Primitive* FindPrimitive(std::string_view locator) {
  for (const Primitive& primitive : kPrimitives) {
    if (primitive.locator == locator) return &primitive;
  }
  // A pointer returned above refers to the constant table itself, so it stays valid throughout the
  // run.
  return nullptr;
}

}  // namespace robot
