// Fuzzes the two decoders of values with shape against each other: the readers quenda-idl
// generates (which a server base runs before a handler) and idl/value_check (which checks
// entries already walked), both over the parameters of value_shapes.qi. They implement one
// encoding, so they must accept the same parcels; what the readers accept must write back as
// bytes that both accept and that read as the same values.
//   value_decoder_fuzz -seeds=FOLDER   writes a seed of every shape into FOLDER and exits.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "idl/definition_parser.h"
#include "idl/value_check.h"
#include "quenda/parcel.h"
#include "quenda/parcel_walk.h"
#include "value_shapes.h"

namespace {

using quenda::Parcel;
using quenda::fuzz::Intent;
using quenda::fuzz::Level;
using quenda::fuzz::Point;
using quenda::fuzz::Sample;

void check(bool condition) {
  if (!condition)
    __builtin_trap();
}

struct Arguments {
  Sample sample;
  std::vector<std::vector<int32_t>> grid;
  std::map<quenda::String16, Level> levels;
  Intent intent;
  std::optional<int32_t> maybe;
  std::map<int32_t, Sample> nested;
};

void write(const Arguments& arguments, Parcel* parcel) {
  using quenda::interface_support::writeValue;
  writeValue(*parcel, arguments.sample);
  writeValue(*parcel, arguments.grid);
  writeValue(*parcel, arguments.levels);
  writeValue(*parcel, arguments.intent);
  writeValue(*parcel, arguments.maybe);
  writeValue(*parcel, arguments.nested);
}

// The generated readers, one parameter after another, then nothing left.
bool read(const Parcel& parcel, Arguments* arguments) {
  using quenda::interface_support::readValue;
  return readValue(parcel, &arguments->sample) == quenda::kOk &&
         readValue(parcel, &arguments->grid) == quenda::kOk &&
         readValue(parcel, &arguments->levels) == quenda::kOk &&
         readValue(parcel, &arguments->intent) == quenda::kOk &&
         readValue(parcel, &arguments->maybe) == quenda::kOk &&
         readValue(parcel, &arguments->nested) == quenda::kOk &&
         parcel.readPosition() == parcel.dataSize();
}

const quenda::idl::InterfaceDefinition& definition() {
  static const quenda::idl::InterfaceDefinition parsed = [] {
    quenda::idl::InterfaceDefinition result;
    std::string error;
    check(quenda::idl::parseDefinition(quenda::fuzz::ValueShapesInterface::kDefinition,
                                       "value_shapes", &result, &error));
    return result;
  }();
  return parsed;
}

bool checked(const Parcel& parcel) {
  std::vector<quenda::ParcelValue> values;
  if (quenda::walkParcel(parcel, &values) != quenda::kOk)
    return false;
  return quenda::idl::checkFields(definition(), definition().methods.front().parameters, values,
                                  0) == quenda::kOk;
}

// One seed per shape that matters at the top, written by the generated writers.
int writeSeeds(const std::string& folder) {
  using quenda::String16;
  std::vector<Arguments> seeds(6);
  seeds[1].sample =
      Sample{String16("s"), {{1, 2}, {3, 4}}, Level::high, {{-5, {String16("a"), std::nullopt}}},
             Point{7, 8},   {0, 255},         0.5,         true};
  seeds[2].grid = {{1}, {}, {2, 3}};
  seeds[2].levels = {{String16("a"), Level::low}, {String16("b"), static_cast<Level>(9)}};
  seeds[3].intent = Intent{String16("view"), std::nullopt,
                           String16("t"),    3,
                           std::nullopt,     {String16("x"), String16("y")}};
  seeds[4].maybe = -1;
  seeds[5].nested = {{1, seeds[1].sample}, {2, Sample{}}};
  for (size_t i = 0; i < seeds.size(); ++i) {
    Parcel parcel;
    write(seeds[i], &parcel);
    std::ofstream out(folder + "/shape" + std::to_string(i), std::ios::binary);
    out.write(reinterpret_cast<const char*>(parcel.data().data()),
              static_cast<std::streamsize>(parcel.data().size()));
    if (!out)
      return 1;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp((*argv)[i], "-seeds=", 7) == 0)
      std::exit(writeSeeds((*argv)[i] + 7));
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Parcel parcel;
  parcel.setData(std::span<const uint8_t>(data, size));
  Arguments arguments;
  const bool read_ok = read(parcel, &arguments);
  check(read_ok == checked(parcel));
  if (!read_ok)
    return 0;
  Parcel again;
  write(arguments, &again);
  check(checked(again));
  // Compared as bytes: a NaN read is not equal to itself.
  Arguments reread;
  check(read(again, &reread));
  Parcel third;
  write(reread, &third);
  check(std::ranges::equal(third.data(), again.data()));
  return 0;
}
