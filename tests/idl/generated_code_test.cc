// The code quenda-idl generates, on both sides: a proxy calling a server built on the
// generated base, in process, with every type; the server's checks of a call against the
// definition; and the names the generator refuses.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "callback.h"
#include "every_type.h"
#include "idl/definition_parser.h"
#include "idl/generator/header_writer.h"

namespace quenda::test {
namespace {

// The handlers count each call except count() itself, so the ServerChecks tests can prove that a
// refused call ran no handler.
class EveryTypeService : public EveryTypeServer {
 protected:
  // Every input is copied to its matching output, so one round trip tests both the encoding and
  // the decoding of each type.
  status_t echo(int32_t a, int64_t b, double c, bool d, const String16& e,
                const std::vector<uint8_t>& f, const sp<IBinder>& g, int32_t* a2, int64_t* b2,
                double* c2, bool* d2, String16* e2, std::vector<uint8_t>* f2,
                sp<IBinder>* g2) override {
    ++calls_;
    *a2 = a, *b2 = b, *c2 = c, *d2 = d, *e2 = e, *f2 = f, *g2 = g;
    return kOk;
  }
  // The received descriptor is moved into the result, so the same open file goes back to the
  // caller.
  status_t passFd(UniqueFd file, UniqueFd* same) override {
    ++calls_;
    *same = std::move(file);
    return kOk;
  }
  status_t fail(int32_t status) override {
    ++calls_;
    // The caller's status is returned as is, to show that a handler's failure reaches the proxy
    // unchanged.
    return status;
  }
  status_t count(int32_t* calls) override {
    *calls = calls_;
    return kOk;
  }

 private:
  std::atomic<int32_t> calls_ = 0;
};

// fire calls the listeners in the order they subscribed and stops at the first one that does not
// return kOk.
class Ticker : public TickerServer {
 protected:
  status_t subscribe(TickListenerProxy listener) override {
    listeners_.push_back(std::move(listener));
    return kOk;
  }
  status_t fire(int32_t value) override {
    for (const TickListenerProxy& listener : listeners_)
      if (const status_t status = listener.tick(value); status != kOk)
        return status;
    return kOk;
  }

 private:
  std::vector<TickListenerProxy> listeners_;
};

class TickRecorder : public TickListenerServer {
 public:
  std::vector<int32_t> ticks;

 protected:
  status_t tick(int32_t value) override {
    ticks.push_back(value);
    return kOk;
  }
};

// The proxy takes a local listener, the handler gets a typed proxy of it, and a one-way call
// through that proxy reaches the listener (here in this process, where it runs at once).
TEST(GeneratedCode, AHandlerCallsBackTheListenerItWasGiven) {
  const sp<Ticker> ticker = sp<Ticker>::make();
  // The proxy wraps the local object directly, so each call runs in this process and in this
  // thread.
  const TickerProxy proxy(ticker);
  const sp<TickRecorder> recorder = sp<TickRecorder>::make();
  // The caller passes an sp<TickRecorder>, and the handler receives it as a TickListenerProxy.
  ASSERT_EQ(proxy.subscribe(recorder), kOk);
  ASSERT_EQ(proxy.fire(3), kOk);
  ASSERT_EQ(proxy.fire(4), kOk);
  EXPECT_EQ(recorder->ticks, (std::vector<int32_t>{3, 4}));
  // A null listener is refused with kBadValue before the handler could store it.
  EXPECT_EQ(proxy.subscribe(nullptr), kBadValue);
  // The source's definition carries the listener's, which a caller needs to read its calls.
  EXPECT_NE(std::string_view(TickerInterface::kDefinition)
                .find("interface quenda.test.ITickListener\n\noneway 1 tick(i32 value)\n"),
            std::string_view::npos);
}

TEST(GeneratedCode, ProxyAndServerCarryEveryType) {
  const sp<EveryTypeService> service = sp<EveryTypeService>::make();
  const EveryTypeProxy proxy(service);
  int32_t a = 0;
  int64_t b = 0;
  double c = 0;
  bool d = false;
  String16 e;
  std::vector<uint8_t> f;
  // g starts as the service, so the nullptr check below proves that echo wrote the output rather
  // than leaving it alone.
  sp<IBinder> g = service;
  // The String16 is built from UTF-8 bytes, so the non-ASCII character must survive both
  // directions.
  ASSERT_EQ(proxy.echo(-7, int64_t{1} << 40, 2.5, true, String16("caf\xc3\xa9"), {0, 255}, nullptr,
                       &a, &b, &c, &d, &e, &f, &g),
            kOk);
  EXPECT_EQ(a, -7);
  EXPECT_EQ(b, int64_t{1} << 40);
  EXPECT_EQ(c, 2.5);
  EXPECT_TRUE(d);
  EXPECT_EQ(e, String16("caf\xc3\xa9"));
  EXPECT_EQ(f, (std::vector<uint8_t>{0, 255}));
  EXPECT_EQ(g, nullptr);

  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  UniqueFd same;
  // Writing through the returned descriptor and reading the byte from the pipe's other end proves
  // that it refers to the same pipe.
  ASSERT_EQ(proxy.passFd(write_end.get(), &same), kOk);
  ASSERT_TRUE(same.valid());
  ASSERT_EQ(::write(same.get(), "x", 1), 1);
  char byte = 0;
  ASSERT_EQ(::read(read_end.get(), &byte, 1), 1);
  EXPECT_EQ(byte, 'x');
}

TEST(GeneratedCode, HandlerFailureReachesTheCallerWithoutResults) {
  const sp<EveryTypeService> service = sp<EveryTypeService>::make();
  const EveryTypeProxy proxy(service);
  EXPECT_EQ(proxy.fail(kPermissionDenied), kPermissionDenied);
  // A null result pointer is allowed and skipped.
  EXPECT_EQ(proxy.count(nullptr), kOk);
}

TEST(GeneratedCode, ServerAnswersDescribeWithTheDefinition) {
  const sp<IBinder> service = sp<EveryTypeService>::make();
  Parcel reply;
  // The describe transaction takes an empty request, and its reply holds the definition text as
  // one String16.
  ASSERT_EQ(service->sendTransaction(kDescribeTransaction, Parcel(), &reply, 0), kOk);
  String16 text;
  ASSERT_EQ(reply.readString16(&text), kOk);
  EXPECT_EQ(text, String16(EveryTypeInterface::kDefinition));
  idl::InterfaceDefinition definition;
  std::string error;
  ASSERT_TRUE(
      idl::parseDefinition(EveryTypeInterface::kDefinition, "generated", &definition, &error))
      << error;
  EXPECT_EQ(definition.name, "quenda.test.IEveryType");
  // The four methods are echo, passFd, fail and count, the handlers that EveryTypeService
  // overrides.
  EXPECT_EQ(definition.methods.size(), 4u);
}

// Each case has a label, which also gives the test its name, a transaction code, a function that
// writes the raw request and the status the server must return.
struct RawCall {
  const char* what;
  uint32_t code;
  void (*write)(Parcel*);
  status_t expected;
};

void token(Parcel* data) {
  // Writes the token the generated server expects, so the cases that use it fail only on what
  // comes after.
  data->writeInterfaceToken(String16(EveryTypeInterface::kDescriptor));
}

class ServerChecks : public testing::TestWithParam<RawCall> {};

// A call that does not fit the definition never reaches a handler.
TEST_P(ServerChecks, RefuseCallsThatDoNotFit) {
  // Each case gets a fresh service, so a count of 0 means that no handler ran for this call alone.
  const sp<EveryTypeService> service = sp<EveryTypeService>::make();
  Parcel data;
  GetParam().write(&data);
  Parcel reply;
  EXPECT_EQ(service->sendTransaction(GetParam().code, data, &reply, 0), GetParam().expected);
  int32_t calls = -1;
  // The check goes through the proxy's count, which does not count itself, so the expected value
  // stays 0.
  ASSERT_EQ(EveryTypeProxy(service).count(&calls), kOk);
  EXPECT_EQ(calls, 0);
}

// Without a token, or with another interface's token, the result is kBadParcel. Missing or extra
// entries give kBadValue, an i64 where fail takes an i32 gives kBadType, and an undeclared code
// gives kUnknownTransaction.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerChecks,
    testing::Values(RawCall{"no token", EveryTypeInterface::kFail,
                            [](Parcel* data) { data->writeInt32(1); }, kBadParcel},
                    RawCall{"another token", EveryTypeInterface::kFail,
                            [](Parcel* data) {
                              data->writeInterfaceToken(String16("quenda.test.IOther"));
                              data->writeInt32(1);
                            },
                            kBadParcel},
                    RawCall{"missing entry", EveryTypeInterface::kFail, token, kBadValue},
                    RawCall{"wrong type", EveryTypeInterface::kFail,
                            [](Parcel* data) {
                              token(data);
                              data->writeInt64(1);
                            },
                            kBadType},
                    RawCall{"entry past the last parameter", EveryTypeInterface::kFail,
                            [](Parcel* data) {
                              token(data);
                              data->writeInt32(1);
                              data->writeInt32(2);
                            },
                            kBadValue},
                    RawCall{"malformed bool", EveryTypeInterface::kEcho,
                            [](Parcel* data) {
                              token(data);
                              data->writeInt32(1);
                              data->writeInt64(2);
                              data->writeDouble(3);
                              // A bool entry whose value is 2: tag 8, then the word.
                              Parcel tail;
                              tail.writeBool(true);
                              std::vector<uint8_t> bytes(data->data().begin(), data->data().end());
                              bytes.insert(bytes.end(), tail.data().begin(), tail.data().end());
                              // Only the appended word is edited, so the i32, i64 and f64 entries
                              // before it stay well formed.
                              bytes.back() = 0, bytes[bytes.size() - 4] = 2;
                              data->setData(bytes);
                            },
                            kBadValue},
                    RawCall{"descriptor entry without a descriptor", EveryTypeInterface::kPassFd,
                            [](Parcel* data) {
                              token(data);
                              Parcel with_fd;
                              with_fd.writeInterfaceToken(
                                  String16(EveryTypeInterface::kDescriptor));
                              ASSERT_EQ(with_fd.writeFileDescriptor(STDIN_FILENO), kOk);
                              // data is replaced by with_fd's bytes, which hold the token and the
                              // descriptor entry but, as the case's name says, no descriptor with
                              // them.
                              data->setData(with_fd.data());
                            },
                            kBadValue},
                    RawCall{"unknown code", 99, token, kUnknownTransaction}),
    [](const testing::TestParamInfo<RawCall>& case_info) {
      std::string name;
      // Spaces in the label become underscores, because test names may not contain spaces.
      for (const char c : std::string(case_info.param.what))
        name += c == ' ' ? '_' : c;
      return name;
    });

struct BadName {
  const char* text;
  const char* error;
};

class GeneratorNameChecks : public testing::TestWithParam<BadName> {};

TEST_P(GeneratorNameChecks, RefuseNamesCppCannotHold) {
  idl::InterfaceDefinition definition;
  std::string error;
  // Each text is a valid definition, so the refusal comes from checkCppNames alone, with the same
  // SOURCE:LINE: form.
  ASSERT_TRUE(idl::parseDefinition(GetParam().text, "n.qi", &definition, &error)) << error;
  EXPECT_FALSE(idl::checkCppNames(definition, "n.qi", &error));
  EXPECT_EQ(error, GetParam().error);
}

// Each case is a name that the parser accepts but C++ or the generated code cannot hold. Get and
// get clash because each method's constant is k plus its name with the first letter capitalized.
INSTANTIATE_TEST_SUITE_P(
    Table, GeneratorNameChecks,
    testing::Values(
        // Declared types and their members obey the same rules, and no name hides a type.
        BadName{"interface a.I\nenum E { int = 0 }\n", "n.qi:2: 'int' is a C++ keyword"},
        BadName{"interface a.I\nrecord R { i32 idl_x }\n",
                "n.qi:2: 'idl_x': names starting with idl_ are the generated code's own"},
        BadName{"interface a.I\nrecord IProxy { i32 x }\n",
                "n.qi:2: 'IProxy' is a generated class's name"},
        BadName{"interface a.I\nrecord R { i32 x }\nrecord S { R R }\n",
                "n.qi:3: 'R' names a type too"},
        BadName{"interface a.I\nrecord R { i32 x }\n1 m(R R)\n", "n.qi:3: 'R' names a type too"},
        BadName{"interface a.I\n1 m(list<fd> f)\n",
                "n.qi:2: type list<fd> holds a descriptor, which has no C++ form there yet"},
        BadName{"interface a.class.I\n", "n.qi:1: 'class' is a C++ keyword"},
        BadName{"interface a.I\n1 m(i32 int)\n", "n.qi:2: 'int' is a C++ keyword"},
        BadName{"interface a.I\n1 idl_data()\n",
                "n.qi:2: 'idl_data': names starting with idl_ are the generated code's own"},
        BadName{"interface a.I\n1 m(i32 a__b)\n", "n.qi:2: 'a__b' is reserved in C++"},
        BadName{"interface a.I\n1 _Big()\n", "n.qi:2: '_Big' is reserved in C++"},
        BadName{"interface a.I\n1 descriptor()\n",
                "n.qi:2: 'descriptor' is a name the generated classes use"},
        BadName{"interface a.I\n1 m(i32 n)\n2 n()\n", "n.qi:2: 'n' is also a method's name"},
        BadName{"interface a.I\n1 get()\n2 Get()\n",
                "n.qi:3: 'Get' and 'get' give the same constant kGet"}),
    [](const testing::TestParamInfo<BadName>& case_info) {
      return "Case" + std::to_string(case_info.index);
    });

TEST(GeneratedNames, DropTheInterfacePrefixAndMapTheNamespace) {
  idl::InterfaceDefinition definition;
  definition.name = "quenda.demo.ICounter";
  // Dots in the interface name become "::" and the last segment drops its leading I:
  // "quenda.demo.ICounter" gives "quenda::demo" and "Counter".
  EXPECT_EQ(idl::generatedNames(definition).cpp_namespace, "quenda::demo");
  EXPECT_EQ(idl::generatedNames(definition).stem, "Counter");
  // A name without dots gives an empty namespace, and its first letter is capitalized into the
  // stem.
  definition.name = "single";
  EXPECT_EQ(idl::generatedNames(definition).cpp_namespace, "");
  EXPECT_EQ(idl::generatedNames(definition).stem, "Single");
}

}  // namespace
}  // namespace quenda::test
