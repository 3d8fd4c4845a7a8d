/*
 * Works out the fragments the object should print, from the entries a test sent and an index that
 * maps each sensor row to an entry, or to -1 if it has none. ExpectedIndexLines gives the lines
 * printed once when the index is built; ExpectedNotification wraps ExpectedRows in a header and
 * the prompt for each record. Tests compare lists, not joined text, so each push_back here has to
 * match one print of the object.
 */
#include "tests/unit/app/expected_report.h"

#include <cstdio>

namespace app_test {

namespace {

// The sensor field is a position in Index and kLocators, not the row's place in the report: ACC X
// is printed first but is sensor 1. A joint row has three more lines, for pwm, refval and refsig.
struct Row {
  const char* label;
  size_t sensor;
  bool joint;
};

// The report's rows in print order: label, sensor-table row, printer.
constexpr Row kReport[kRows] = {
    {"ACC X      | ", 1, false},  {"ACC Y      | ", 0, false},  {"ACC Z      | ", 2, false},
    {"BODY PSD   | ", 3, false},  {"WLAN SW    | ", 4, false},  {"BACK SW F  | ", 7, false},
    {"BACK SW M  | ", 6, false},  {"BACK SW R  | ", 5, false},  {"HEAD SENSOR| ", 8, false},
    {"CHIN SW    | ", 9, false},  {"PSD NEAR   | ", 10, false}, {"PSD FAR    | ", 11, false},
    {"HEAD TILT1 | ", 12, true},  {"HEAD PAN   | ", 13, true},  {"HEAD TILT2 | ", 14, true},
    {"MOUTH      | ", 15, true},  {"RFLEG J1   | ", 16, true},  {"RFLEG J2   | ", 17, true},
    {"RFLEG J3   | ", 18, true},  {"RFLEG SW   | ", 19, false}, {"LFLEG J1   | ", 20, true},
    {"LFLEG J2   | ", 21, true},  {"LFLEG J3   | ", 22, true},  {"LFLEG SW   | ", 23, false},
    {"RRLEG J1   | ", 24, true},  {"RRLEG J2   | ", 25, true},  {"RRLEG J3   | ", 26, true},
    {"RRLEG SW   | ", 27, false}, {"LRLEG J1   | ", 28, true},  {"LRLEG J2   | ", 29, true},
    {"LRLEG J3   | ", 30, true},  {"LRLEG SW   | ", 31, false}, {"TAIL TILT  | ", 32, true},
    {"TAIL PAN   | ", 33, true},
};

// In sensor order, so position i goes with index[i]. Tests also pass these strings to SetPrimitive
// as keys, so they must match the locators the object asks for byte for byte.
constexpr const char* kLocators[kRows] = {
    "PRM:/a1-Sensor:a1",
    "PRM:/a2-Sensor:a2",
    "PRM:/a3-Sensor:a3",
    "PRM:/p1-Sensor:p1",
    "PRM:/b1-Sensor:b1",
    "PRM:/t2-Sensor:t2",
    "PRM:/t3-Sensor:t3",
    "PRM:/t4-Sensor:t4",
    "PRM:/r1/c1/c2/c3/t1-Sensor:t1",
    "PRM:/r1/c1/c2/c3/c4/s5-Sensor:s5",
    "PRM:/r1/c1/c2/c3/p1-Sensor:p1",
    "PRM:/r1/c1/c2/c3/p2-Sensor:p2",
    "PRM:/r1/c1-Joint2:11",
    "PRM:/r1/c1/c2-Joint2:12",
    "PRM:/r1/c1/c2/c3-Joint2:13",
    "PRM:/r1/c1/c2/c3/c4-Joint2:14",
    "PRM:/r4/c1-Joint2:41",
    "PRM:/r4/c1/c2-Joint2:42",
    "PRM:/r4/c1/c2/c3-Joint2:43",
    "PRM:/r4/c1/c2/c3/c4-Sensor:44",
    "PRM:/r2/c1-Joint2:21",
    "PRM:/r2/c1/c2-Joint2:22",
    "PRM:/r2/c1/c2/c3-Joint2:23",
    "PRM:/r2/c1/c2/c3/c4-Sensor:24",
    "PRM:/r5/c1-Joint2:51",
    "PRM:/r5/c1/c2-Joint2:52",
    "PRM:/r5/c1/c2/c3-Joint2:53",
    "PRM:/r5/c1/c2/c3/c4-Sensor:54",
    "PRM:/r3/c1-Joint2:31",
    "PRM:/r3/c1/c2-Joint2:32",
    "PRM:/r3/c1/c2/c3-Joint2:33",
    "PRM:/r3/c1/c2/c3/c4-Sensor:34",
    "PRM:/r6/c1-Joint2:61",
    "PRM:/r6/c2-Joint2:62",
};

// As wide as the labels, 13 characters, so that the bars line up.
const std::string kContinuation = "           | ";

// Takes long so that the signed and unsigned 16-bit and 32-bit fields all fit one format. The
// longest line, a 12-character head and four 11-character numbers, stays well within 160.
std::string Four(const char* head, long a, long b, long c, long d) {
  char text[160];
  std::snprintf(text, sizeof text, "%s%ld %ld %ld %ld\n", head, a, b, c, d);
  return text;
}

// Two fragments, because the list comparison would fail if they were joined into one.
void Separator(std::vector<std::string>& out) {
  out.push_back("-----------+");
  out.push_back(std::string(57, '-') + "\n");
}

}  // namespace

Index IdentityIndex() {
  Index index;
  for (size_t i = 0; i < kRows; ++i) index[i] = static_cast<int>(i);
  return index;
}

Index NoIndex() {
  Index index;
  index.fill(-1);
  return index;
}

const char* Locator(size_t row) {
  return kLocators[row];
}

// Each row ends with the separator that opens the next. Between separators an invalid row adds 2
// fragments, a plain sensor 4 and a joint 10.
std::vector<std::string> ExpectedRows(const std::vector<Entry>& entries, const Index& index) {
  std::vector<std::string> out;
  Separator(out);
  for (const Row& row : kReport) {
    out.push_back(row.label);
    const int k = index[row.sensor];
    if (k < 0) {
      out.push_back("[-1] INVALID INDEX\n");
      Separator(out);
      continue;
    }
    // The index must name entries the test supplied; at() throws for one past the end.
    const auto& f = entries.at(static_cast<size_t>(k)).frames;
    char head[32];
    std::snprintf(head, sizeof head, "[%2d] val    ", k);
    out.push_back(Four(head, f[0].value, f[1].value, f[2].value, f[3].value));
    out.push_back(kContinuation);
    out.push_back(Four("     sig    ", f[0].signal, f[1].signal, f[2].signal, f[3].signal));
    if (row.joint) {
      out.push_back(kContinuation);
      out.push_back(Four("     pwm    ", f[0].pwm, f[1].pwm, f[2].pwm, f[3].pwm));
      out.push_back(kContinuation);
      out.push_back(
          Four("     refval ", f[0].refValue, f[1].refValue, f[2].refValue, f[3].refValue));
      out.push_back(kContinuation);
      out.push_back(
          Four("     refsig ", f[0].refSignal, f[1].refSignal, f[2].refSignal, f[3].refSignal));
    }
    Separator(out);
  }
  return out;
}

// The count is passed separately because it can differ from entries.size(): a record may claim 10
// entries while the test holds 34.
std::vector<std::string> ExpectedNotification(uint32_t numData, uint32_t frameNumber,
                                              const std::vector<Entry>& entries,
                                              const Index& index) {
  std::vector<std::string> out = {"ZOD-5 numData " + std::to_string(numData) + " frameNumber " +
                                  std::to_string(frameNumber) + "\n"};
  for (std::string& fragment : ExpectedRows(entries, index)) out.push_back(std::move(fragment));
  out.push_back(kPromptText);
  return out;
}

// Lines come in sensor order and show the entry's position, such as "[ 0] PRM:/a1-Sensor:a1".
// Sensors with a negative index are left out, so NoIndex gives an empty list.
std::vector<std::string> ExpectedIndexLines(const Index& index) {
  std::vector<std::string> out;
  for (size_t i = 0; i < kRows; ++i) {
    if (index[i] < 0) continue;
    char line[64];
    std::snprintf(line, sizeof line, "[%2d] %s\n", index[i], kLocators[i]);
    out.push_back(line);
  }
  return out;
}

// Keeps the order of the parts; an empty part adds nothing. The strings are copied, as the
// elements of an initializer list are const.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace app_test
