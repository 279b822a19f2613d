// Call lines: the service and method names go through the display narrowing (or the JSON
// writer's escaping), the status through the platform's words; numbers are printed as numbers.
#include "commands/call_line.h"

#include "base/hex_text.h"

#include "commands/display_text.h"
#include "commands/event_line.h"
#include "commands/failure_text.h"
#include "commands/json_writer.h"
#include "commands/value_render.h"
#include "idl/value_check.h"
#include "quenda/ibinder.h"
#include "quenda/parcel.h"
#include "quenda/parcel_walk.h"

namespace mardle {
namespace {

// The payload's bytes kept, and "..." when the call carried more.
std::string payloadHex(const std::vector<uint8_t>& bytes, uint32_t whole) {
  // whole is the byte count the call had, bytes what the trace kept: with 16 of 40 bytes kept, the
  // text is the 16 bytes in hex followed by "...".
  std::string text = quenda::hexText(bytes);
  if (bytes.size() < whole)
    text += "...";
  return text;
}

// When either side has bytes, both sides are printed, so an empty side still shows, as "..." when
// its byte count is above zero.
bool hasPayload(const quenda::TracedCall& call) {
  return !call.request_payload.empty() || !call.reply_payload.empty();
}

// The entries of a traced parcel when they are exactly fields: the whole parcel was kept, it
// decodes, and (after a request's interface token) its values check against the fields.
bool decodedFields(const CallSubject& subject, bool request, const std::vector<uint8_t>& payload,
                   uint32_t whole, std::vector<quenda::ParcelValue>* values, size_t* at) {
  // Only a payload kept whole is decoded; a cut parcel would end mid-entry or lose its last
  // fields.
  if (subject.definition == nullptr || subject.method_definition == nullptr ||
      payload.size() != whole)
    return false;
  quenda::Parcel parcel;
  parcel.setData(std::span<const uint8_t>(payload));
  if (quenda::walkParcel(parcel, values) != quenda::kOk)
    return false;
  *at = 0;
  // A request opens with the interface token, so the fields are checked from the second entry (at
  // = 1); a reply has no token and is checked from the first.
  if (request) {
    if (values->empty() || values->front().tag != quenda::EntryTag::kInterfaceToken)
      return false;
    *at = 1;
  }
  const quenda::idl::Method& method = *subject.method_definition;
  // The request is checked against the method's parameters and the reply against its results, so
  // the names printed always belong to the matching side.
  return quenda::idl::checkFields(*subject.definition, request ? method.parameters : method.results,
                                  *values, *at) == quenda::kOk;
}

// REQUIRES: method_definition is not null, which holds only after decodedFields returned true.
const std::vector<quenda::idl::Field>& fieldsOf(const CallSubject& subject, bool request) {
  return request ? subject.method_definition->parameters : subject.method_definition->results;
}

// One side of the call: its values by name, or its bytes in hex.
std::string payloadText(const CallSubject& subject, bool request,
                        const std::vector<uint8_t>& payload, uint32_t whole) {
  // When the fields cannot be decoded exactly, the hex form is used instead, so the line always
  // has a text for each side.
  std::vector<quenda::ParcelValue> values;
  size_t at = 0;
  if (!decodedFields(subject, request, payload, whole, &values, &at))
    return payloadHex(payload, whole);
  return "(" + fieldsText(*subject.definition, fieldsOf(subject, request), values, at) + ")";
}

void writePayloadValues(JsonWriter& json, const CallSubject& subject, bool request,
                        const std::vector<uint8_t>& payload, uint32_t whole) {
  std::vector<quenda::ParcelValue> values;
  size_t at = 0;
  // The hex keys are always written by the caller; the values key appears only when decoding
  // worked, so readers must treat request_values and reply_values as optional.
  if (!decodedFields(subject, request, payload, whole, &values, &at))
    return;
  json.key(request ? "request_values" : "reply_values");
  writeJsonFields(json, *subject.definition, fieldsOf(subject, request), values, at);
}

bool isOneway(const quenda::TracedCall& call) {
  return (call.flags & quenda::kFlagOneway) != 0;
}

// The method name goes through String16 and the same display narrowing as the service name, since
// it comes from another process's definition.
std::string shown(const std::string& text) {
  return narrowForDisplay(quenda::String16(text.c_str())).c_str();
}

}  // namespace

std::string callLine(const CallSubject& subject, const quenda::TracedCall& call) {
  // time_us / 1000 gives milliseconds: 1500000 us is passed as 1500.
  std::string line = utcTimeText(call.time_us / 1000) + " call " +
                     narrowForDisplay(*subject.service).c_str() + " code " +
                     std::to_string(call.code);
  if (!subject.method.empty())
    line += " (" + shown(subject.method) + ")";
  // A one-way call's caller waited for no reply: its status and time are the service's alone.
  if (isOneway(call))
    line += " oneway";
  // Integer division truncates the duration: 1999 ns is printed as 1 us.
  line += " uid " + std::to_string(call.uid) + " pid " + std::to_string(call.pid) + " bytes " +
          std::to_string(call.request_bytes) + "/" + std::to_string(call.reply_bytes) + " status " +
          failureText(call.status) + " " + std::to_string(call.duration_ns / 1000) + " us";
  if (hasPayload(call)) {
    line += " request " + payloadText(subject, true, call.request_payload, call.request_bytes) +
            " reply " + payloadText(subject, false, call.reply_payload, call.reply_bytes);
  }
  return line;
}

std::string callJsonLine(const CallSubject& subject, const quenda::TracedCall& call) {
  JsonWriter json;
  json.beginObject();
  json.key("time");
  json.string(utcTimeText(call.time_us / 1000));
  json.key("event");
  json.string("call");
  json.key("service");
  json.string16(subject.service->view());
  json.key("code");
  json.number(call.code);
  if (!subject.method.empty()) {
    json.key("method");
    json.string(subject.method);
  }
  if (isOneway(call)) {
    json.key("oneway");
    json.boolean(true);
  }
  json.key("uid");
  json.number(call.uid);
  json.key("pid");
  json.number(call.pid);
  json.key("request_bytes");
  json.number(call.request_bytes);
  json.key("reply_bytes");
  json.number(call.reply_bytes);
  json.key("status");
  json.string(failureText(call.status));
  json.key("duration_us");
  json.number(call.duration_ns / 1000);
  // Both sides' hex comes first, then each side's decoded values, each only when it decodes.
  if (hasPayload(call)) {
    json.key("request_payload");
    json.string(payloadHex(call.request_payload, call.request_bytes));
    json.key("reply_payload");
    json.string(payloadHex(call.reply_payload, call.reply_bytes));
    writePayloadValues(json, subject, true, call.request_payload, call.request_bytes);
    writePayloadValues(json, subject, false, call.reply_payload, call.reply_bytes);
  }
  json.endObject();
  return json.text();
}

// count is the number of calls dropped; it is printed as given, zero included.
std::string callsLostLine(const quenda::String16& service, uint64_t count) {
  return "calls lost: " + std::to_string(count) + " calls served by the process of " +
         narrowForDisplay(service).c_str() + " were dropped before they were read";
}

std::string callsLostJsonLine(const quenda::String16& service, uint64_t count) {
  JsonWriter json;
  json.beginObject();
  json.key("event");
  json.string("calls lost");
  json.key("service");
  json.string16(service.view());
  json.key("count");
  json.number(static_cast<int64_t>(count));
  json.endObject();
  return json.text();
}

}  // namespace mardle
