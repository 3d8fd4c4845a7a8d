// The service manager: registrations, pairing by the connection table, the
// connect and disconnect requests and when they are made, and the table's
// file format.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "host/services/connection_table.h"
#include "host/services/service_manager.h"
#include "tests/host/services/services_support.h"

namespace hosttest {
namespace {

using namespace host;

constexpr const char* kSubjectName = "Pub.Sensor.Frames.S";
constexpr const char* kObserverName = "Obs.Sensor.Frames.O";

// The three header words take 12 bytes and the name field the other 128, so a name of 127
// characters and its terminator just fill the 140-byte record.
Bytes Register(OID oid, Selector selector, std::string_view name) {
  return Record({9, oid, static_cast<uint32_t>(selector)}, 140, 12, name);
}

// The ConnectRequest the observer is to get: 144 bytes, the name
// zero-padded.
Bytes ConnectRequest(uint32_t command, OID subject, Selector selector, std::string_view name) {
  // The OID and selector are the subject's, so that the observer knows whom to call, while the
  // name is the observer's own. In the tests command 0 is a connect and command 1 a disconnect.
  // The name field again has 128 bytes, from offset 16 to 144.
  return Record({6, command, subject, static_cast<uint32_t>(selector)}, 144, 16, name);
}

// An object of the test: its connect entry (kInbox) keeps what comes and
// answers {2, answer}; it may register names in the script it runs.
class Peer : public ScriptObject {
 public:
  // Subjects and observers share this selector, so a request sent to the wrong side of a pair
  // would show up in that peer's received list.
  static constexpr Selector kConnect = 50;
  explicit Peer(std::string name) : ScriptObject(std::move(name)) {
    AddEntry(kConnect, [this](const Delivery& d) {
      received.emplace_back(d.data, d.data + d.size);
      // The answer is read when the request arrives, not when the peer is built, so a test may
      // still set it after the fixture has made the peers.
      const uint32_t reply[2] = {2, answer};
      Reply(reply, sizeof reply);
    });
  }
  std::vector<Bytes> received;
  // Status put into the reply to each connect or disconnect request; 0 accepts it, and a nonzero
  // value such as 9 makes the service manager report the connect as failed.
  uint32_t answer = 0;
};

class ServiceManagerTest : public ServicesTest {
 protected:
  // GoogleTest builds a new fixture for each test, so registrations and links don't carry over
  // from one test to the next. The default table holds a single pair, which is why one subject and
  // one observer are enough.
  explicit ServiceManagerTest(std::vector<ServicePair> table = {{kSubjectName, kObserverName}}) {
    manager_ = Add<ServiceManager>(std::move(table));
    sm_ = manager_->Oid();
    subject_ = Add<Peer>("subject");
    observer_ = Add<Peer>("observer");
  }
  // Registers name for who's connect entry from who's own context.
  Bytes RegisterAs(Peer* who, std::string_view name) {
    // The call has to come from the registering object itself, because the service manager answers
    // status 5 when the OID in the record is not the caller's. CallAs also runs the kernel to its
    // end, so a connect set off by the registration has been delivered by the time this returns.
    return CallAs(who, sm_, 4, Register(who->Oid(), Peer::kConnect, name), 8).reply;
  }
  void Phase(BootPhase phase) {
    // The notice comes first and the run second: the requests that the phase sets off must be
    // delivered and answered before a test looks at the peers or the links.
    kernel().NotifyPhase(phase);
    kernel().Run();
  }

  ServiceManager* manager_ = nullptr;
  OID sm_ = kNoOID;
  Peer* subject_ = nullptr;
  Peer* observer_ = nullptr;
};

TEST_F(ServiceManagerTest, RegistersNamesAndRefusesWhatDoesNotFit) {
  const OID me = driver_->Oid();
  Bytes unterminated = Register(me, 4, "");
  // Overwrites the whole name field, bytes 12 to 139, so that no zero byte is left in the record
  // to end the name.
  std::memset(unterminated.data() + 12, 'n', 128);
  const std::string longest(127, 'L');
  struct Case {
    const char* what;
    Bytes request;
    uint32_t status;
  };
  // The rows run in order against one service manager. The second and third rely on the first:
  // repeating a registration is accepted, but moving the name to selector 5 gives status 6. The
  // row cut to 15 bytes keeps the 12-byte header and "Cut", so it fails on the name with 4,
  // whereas the 8 bytes of "only the header" fail on the record with 3.
  const Case cases[] = {
      {"a name", Register(me, 4, "A.B.C.S"), 0},
      {"the same again", Register(me, 4, "A.B.C.S"), 0},
      {"the name for another entry", Register(me, 5, "A.B.C.S"), 6},
      {"a name of 127 characters", Register(me, 7, longest), 0},
      {"another object's entry", Register(sm_, 4, "X.Y.Z.S"), 5},
      {"an empty name", Register(me, 4, ""), 4},
      {"no terminator in the field", unterminated, 4},
      {"no terminator in the bytes sent", Prefix(Register(me, 4, "Cut.Off.S"), 15), 4},
      {"only the header", Words({9, me}), 3},
      {"another record code", Record({4, me, 4}, 140, 12, "D.E.F.S"), 3},
  };
  for (const Case& c : cases) {
    const CallResult r = CallFromDriver(sm_, 4, c.request, 8);
    // The call itself succeeds even for a refused registration; the refusal is in the second word
    // of the reply.
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.reply, Words({2, c.status})) << c.what;
  }
  // (ServiceEntry's printer belongs to the object's side.)
  EXPECT_TRUE(manager_->EntryOf("A.B.C.S") == (ServiceEntry{me, 4}));
  EXPECT_TRUE(manager_->EntryOf(longest) == (ServiceEntry{me, 7}));
  EXPECT_FALSE(manager_->EntryOf("X.Y.Z.S").has_value());
  EXPECT_FALSE(manager_->EntryOf("D.E.F.S").has_value());
}

TEST_F(ServiceManagerTest, ConnectsAPairAtTheConnectPhaseAndDisconnectsItAtShutdown) {
  EXPECT_EQ(RegisterAs(subject_, kSubjectName), Words({2, 0}));
  EXPECT_EQ(RegisterAs(observer_, kObserverName), Words({2, 0}));
  EXPECT_TRUE(observer_->received.empty()) << "nothing before the connect phase";
  Phase(BootPhase::kConnect);
  const std::vector<Bytes> connect = {
      ConnectRequest(0, subject_->Oid(), Peer::kConnect, kObserverName)};
  EXPECT_EQ(observer_->received, connect);
  EXPECT_EQ(manager_->Links(), (std::vector<ServicePair>{{kSubjectName, kObserverName}}));
  // Only the observer is told of the pair; the subject gets no request from the service manager.
  EXPECT_TRUE(subject_->received.empty());

  Phase(BootPhase::kDisconnect);
  // Stops the test here if the disconnect is missing, since the next check indexes the second
  // request.
  ASSERT_EQ(observer_->received.size(), 2u);
  EXPECT_EQ(observer_->received[1],
            ConnectRequest(1, subject_->Oid(), Peer::kConnect, kObserverName));
  EXPECT_TRUE(manager_->Links().empty());
  EXPECT_EQ(diagnostics_, "");
}

TEST_F(ServiceManagerTest, ReportsTableNamesThatFindNoPartner) {
  Peer* lonely = Add<Peer>("lonely");
  RegisterAs(observer_, kObserverName);
  // This name is in no table pair, so it must not be reported; the diagnostics below name only the
  // observer from the table.
  RegisterAs(lonely, "Not.In.The.Table.O");
  Phase(BootPhase::kConnect);
  EXPECT_EQ(diagnostics_, "OServiceManager: no subject for Obs.Sensor.Frames.O\n");
  EXPECT_TRUE(observer_->received.empty());

  // A subject that comes only later is paired all the same.
  diagnostics_.clear();
  // The connect phase is already over, so this registration alone has to complete the pair and set
  // off the connect.
  RegisterAs(subject_, kSubjectName);
  EXPECT_EQ(observer_->received.size(), 1u);
  Phase(BootPhase::kDisconnect);
  EXPECT_EQ(diagnostics_, "");
}

TEST_F(ServiceManagerTest, ReportsASubjectWithoutObserverAtTheConnectPhase) {
  RegisterAs(subject_, kSubjectName);
  Phase(BootPhase::kConnect);
  // The second phase is there to show that the missing observer is not reported again when the
  // system disconnects.
  Phase(BootPhase::kDisconnect);
  EXPECT_EQ(diagnostics_, "OServiceManager: no observer for Pub.Sensor.Frames.S\n")
      << "reported once";
}

TEST_F(ServiceManagerTest, ConnectsALatePairOnlyOnceTheObserverIsIdle) {
  RegisterAs(subject_, kSubjectName);
  Phase(BootPhase::kConnect);
  // The observer registers two names in one entry, as an object's
  // initialisation does: a connect to it in between would wait for an
  // object that waits for the service manager.
  std::vector<std::string> events;
  // The pair is complete after the first of the two calls, yet the count noted after each must
  // still be 0. The lambda holds references to the test's locals, so it has to run before the test
  // returns.
  observer_->script = [&](ScriptObject& d) {
    uint8_t reply[8];
    const Bytes first = Register(d.Oid(), Peer::kConnect, kObserverName);
    d.Call(sm_, 4, first.data(), 140, reply, 8);
    events.push_back("registered " + std::to_string(observer_->received.size()));
    const Bytes second = Register(d.Oid(), 51, "Obs.Dummy.S");
    d.Call(sm_, 4, second.data(), 140, reply, 8);
    events.push_back("registered " + std::to_string(observer_->received.size()));
  };
  // Starts the script without RunAs, which would run the kernel to its end; the test wants to stop
  // as soon as the connect has arrived.
  ASSERT_EQ(kernel().SendFromKernel(observer_->Oid(), ScriptObject::kRun, nullptr, 0), 0);
  EXPECT_EQ(kernel().RunUntil([&] { return !observer_->received.empty(); }), RunOutcome::kDone);
  EXPECT_EQ(events, (std::vector<std::string>{"registered 0", "registered 0"}));
  EXPECT_EQ(
      observer_->received,
      (std::vector<Bytes>{ConnectRequest(0, subject_->Oid(), Peer::kConnect, kObserverName)}));
  // Lets the observer's answer get back to the service manager, which must then be waiting for
  // messages again and not be stuck in its call.
  kernel().Run();
  EXPECT_EQ(kernel().StateOf(sm_), ObjectState::kWaiting);
}

TEST_F(ServiceManagerTest, DisconnectsWhenASideGoesAway) {
  RegisterAs(subject_, kSubjectName);
  RegisterAs(observer_, kObserverName);
  Phase(BootPhase::kConnect);
  ASSERT_EQ(manager_->Links().size(), 1u);

  // The record is {4, OID}. Naming another object gives status 5, leaving out the OID gives 3, and
  // only the caller's own OID removes its entries.
  EXPECT_EQ(CallAs(subject_, sm_, 5, Words({4, observer_->Oid()}), 8).reply, Words({2, 5}))
      << "only its own entries";
  EXPECT_EQ(CallAs(subject_, sm_, 5, Words({4}), 8).reply, Words({2, 3}));
  EXPECT_EQ(CallAs(subject_, sm_, 5, Words({4, subject_->Oid()}), 8).reply, Words({2, 0}));
  kernel().Run();
  EXPECT_FALSE(manager_->EntryOf(kSubjectName).has_value());
  EXPECT_TRUE(manager_->EntryOf(kObserverName).has_value());
  ASSERT_EQ(observer_->received.size(), 2u);
  // The disconnect still names the subject's OID and entry, although its registration is gone by
  // now. The service manager therefore has to keep them with the link or send the request before
  // it forgets them.
  EXPECT_EQ(observer_->received[1],
            ConnectRequest(1, subject_->Oid(), Peer::kConnect, kObserverName));
  EXPECT_TRUE(manager_->Links().empty());

  // The subject comes back and is paired again; then it dies.
  RegisterAs(subject_, kSubjectName);
  kernel().Run();
  ASSERT_EQ(observer_->received.size(), 3u);
  // The subject ends without unregistering, so the service manager has to notice the death by
  // itself, drop the entry and send the disconnect. That makes four requests: connect, disconnect,
  // connect, disconnect.
  RunAs(subject_, [this](ScriptObject&) { kernel().Abort(); });
  ASSERT_EQ(observer_->received.size(), 4u);
  // The word at byte offset 4 is the command, and 1 is the disconnect.
  EXPECT_EQ(WordAt(observer_->received[3], 4), 1u);
  EXPECT_FALSE(manager_->EntryOf(kSubjectName).has_value());
}

TEST_F(ServiceManagerTest, ReportsAnObserverThatRefusesTheConnect) {
  // Must be set before the connect phase, when the observer is asked.
  observer_->answer = 9;
  RegisterAs(subject_, kSubjectName);
  RegisterAs(observer_, kObserverName);
  Phase(BootPhase::kConnect);
  EXPECT_EQ(diagnostics_,
            "OServiceManager: connect of Obs.Sensor.Frames.O to Pub.Sensor.Frames.S failed: the "
            "observer answered status 9\n");
  EXPECT_TRUE(manager_->Links().empty());
  Phase(BootPhase::kDisconnect);
  EXPECT_EQ(observer_->received.size(), 1u) << "no disconnect for a link never made";
}

TEST_F(ServiceManagerTest, AnswersItsBareEntriesAndKeepsItsTimerToItself) {
  // Entries 6 and 7 take one word of 0; another value or no bytes at all gives status 3. Entry 8
  // refuses the driver's call in the same way.
  EXPECT_EQ(CallFromDriver(sm_, 6, Words({0}), 8).reply, Words({2, 0}));
  EXPECT_EQ(CallFromDriver(sm_, 7, Words({0}), 8).reply, Words({2, 0}));
  EXPECT_EQ(CallFromDriver(sm_, 6, Words({1}), 8).reply, Words({2, 3}));
  EXPECT_EQ(CallFromDriver(sm_, 7, Bytes{}, 8).reply, Words({2, 3}));
  EXPECT_EQ(CallFromDriver(sm_, 8, Bytes{}, 8).reply, Words({2, 3}));
}

TEST(ConnectionTableTest, ParsesPairsAndRefusesLinesThatAreNotPairs) {
  const std::string tooLong = "A.S " + std::string(128, 'x') + "\n";
  const std::string longComment = "A.S B.O\n# " + std::string(4095, 'c') + "\n";
  struct Case {
    const char* what;
    const char* text;
    std::vector<ServicePair> pairs;  // after the default pair
    const char* error;
  };
  const Case cases[] = {
      {"a pair", "A.S B.O\n", {{"A.S", "B.O"}}, ""},
      {"blanks, tabs, comments, CRLF and no last line end",
       "# pairs\n\n  A.S\tB.O  \r\n   # more\nC.S D.O",
       {{"A.S", "B.O"}, {"C.S", "D.O"}},
       ""},
      {"a pair twice, and the default pair again",
       "A.S B.O\nA.S B.O\nSensorPublisher.Sensor.OSensorFrameVectorData.S "
       "Dezarazu.SensorZOD5.OSensorFrameVectorData.O\n",
       {{"A.S", "B.O"}},
       ""},
      {"one name",
       "A.S B.O\nC.S\n",
       {},
       "pairs.txt:2: expected two service names, SUBJECT OBSERVER, found 1"},
      {"three names",
       "A.S B.O C.O\n",
       {},
       "pairs.txt:1: expected two service names, SUBJECT OBSERVER, found 3"},
      {"a name too long",
       tooLong.c_str(),
       {},
       "pairs.txt:1: service name longer than 127 characters"},
      {"a control character",
       "A.S B\x01.O\n",
       {},
       "pairs.txt:1: service name with a character other than printable ASCII"},
      {"a line too long", longComment.c_str(), {}, "pairs.txt:2: line longer than 4096 bytes"},
  };
  for (const Case& c : cases) {
    std::vector<ServicePair> pairs = DefaultConnections();
    std::string error;
    // The list starts with the default pair because parsing appends to what is there and skips
    // pairs already present. On an error it must stay as it was: "one name" has a good first line,
    // but A.S B.O must not be left in the list.
    const bool ok = ParseConnectionTable(c.text, "pairs.txt", &pairs, error);
    EXPECT_EQ(ok, *c.error == 0) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    std::vector<ServicePair> expected = DefaultConnections();
    if (ok) expected.insert(expected.end(), c.pairs.begin(), c.pairs.end());
    EXPECT_EQ(pairs, expected) << c.what;
  }
  std::vector<ServicePair> pairs;
  std::string error;
  EXPECT_FALSE(LoadConnectionTable("/nonexistent/pairs.txt", &pairs, error));
  EXPECT_EQ(error, "/nonexistent/pairs.txt: cannot read: No such file or directory");
  // This device yields zero bytes without end and never a line end, so the loader has to apply the
  // line limit while it reads; reading the whole file first would not finish.
  EXPECT_FALSE(LoadConnectionTable("/dev/zero", &pairs, error));
  EXPECT_EQ(error, "/dev/zero:1: line longer than 4096 bytes");
}

TEST(ConnectionTableTest, ALongTableKeepsEveryPairOnceInItsOrder) {
  std::string text;
  std::vector<ServicePair> expected = DefaultConnections();
  for (int i = 0; i < 20000; ++i) {
    // Each subject gets four observers, for example S0.S with O0.O, O5000.O, O10000.O and
    // O15000.O. A pair is thus a duplicate only if both names match, not when the subject alone
    // does.
    const ServicePair pair{"S" + std::to_string(i % 5000) + ".S", "O" + std::to_string(i) + ".O"};
    text += pair.subject + " " + pair.observer + "\n";
    expected.push_back(pair);
  }
  // The text now has 40000 lines, and the second half must add nothing and leave the order of the
  // first as it is.
  text += text;  // every pair again
  std::vector<ServicePair> pairs = DefaultConnections();
  std::string error;
  ASSERT_TRUE(ParseConnectionTable(text, "long.txt", &pairs, error)) << error;
  EXPECT_EQ(pairs, expected);
}

}  // namespace
}  // namespace hosttest
