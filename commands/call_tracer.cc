// A trace session seen from the tracer: the first request opens it, each later one names it.
// The calls come from another process and were bounded when the batch was read.
#include "commands/call_tracer.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "commands/definition_query.h"
#include "quenda/parcel.h"
#include "quenda/transaction_limit.h"

namespace mardle {
namespace {

// The longest a request is held; a quiet service costs its monitor one request this often.
constexpr std::chrono::milliseconds kLongestWait{1'000};
// After a batch that was not full, the next request waits this long, so that a busy service
// gathers its calls into a few large answers rather than waking itself and its monitor for
// each one. The process keeps them meanwhile (4096 at most).
constexpr std::chrono::milliseconds kGatherTime{20};

int32_t waitMilliseconds() {
  const std::chrono::milliseconds limit = quenda::transactionTimeLimitInEffect();
  if (limit <= std::chrono::milliseconds::zero())
    return static_cast<int32_t>(kLongestWait.count());
  return static_cast<int32_t>(std::min(kLongestWait, limit / 2).count());
}

}  // namespace

CallTracer::CallTracer(quenda::String16 name, quenda::sp<quenda::IBinder> object, bool payload)
    : name_(std::move(name)),
      object_(std::move(object)),
      handle_(object_->address().handle),
      payload_(payload) {}

quenda::status_t CallTracer::open(quenda::IServiceManager& registry, const quenda::String16& name,
                                  bool payload, std::optional<CallTracer>* tracer) {
  tracer->reset();
  quenda::sp<quenda::IBinder> object;
  if (const quenda::status_t status = registry.lookupService(name, &object);
      status != quenda::kOk || object == nullptr) {
    return status;
  }
  CallTracer opened(name, object, payload);
  // Asked before the session opens, so that the question is not among the calls reported.
  quenda::idl::InterfaceDefinition definition;
  std::string why;
  if (queryDefinition(object, &definition, &why))
    opened.definition_ = std::move(definition);
  quenda::TraceBatch batch;
  if (const quenda::status_t status = opened.request(&batch); status != quenda::kOk)
    return status;
  tracer->emplace(std::move(opened));
  return quenda::kOk;
}

quenda::status_t CallTracer::request(quenda::TraceBatch* batch) {
  quenda::TraceRequest request;
  request.session = session_;
  request.payload = payload_;
  request.wait_ms = session_ == 0 ? 0 : waitMilliseconds();
  request.object = handle_;
  quenda::Parcel data;
  quenda::writeTraceRequest(request, &data);
  quenda::Parcel reply;
  if (const quenda::status_t status =
          object_->sendTransaction(quenda::kTraceTransaction, data, &reply, 0);
      status != quenda::kOk) {
    return status;
  }
  if (const quenda::status_t status = quenda::readTraceBatch(reply, batch); status != quenda::kOk) {
    return status;
  }
  session_ = batch->session;
  return quenda::kOk;
}

quenda::status_t CallTracer::next(std::vector<quenda::TracedCall>* calls, uint64_t* dropped) {
  calls->clear();
  if (gather_)
    std::this_thread::sleep_for(kGatherTime);
  quenda::TraceBatch batch;
  if (const quenda::status_t status = request(&batch); status != quenda::kOk)
    return status;
  gather_ = !batch.calls.empty() && batch.calls.size() < quenda::kMaxTraceBatchCalls;
  *dropped = batch.dropped;
  for (quenda::TracedCall& call : batch.calls) {
    if (call.handle == handle_)
      calls->push_back(std::move(call));
  }
  return quenda::kOk;
}

std::string CallTracer::methodName(uint32_t code) const {
  // Every object's own codes, which no definition lists.
  switch (code) {
    case quenda::kInterfaceQueryTransaction:
      return "interface query";
    case quenda::kDumpTransaction:
      return "dump";
    case quenda::kDescribeTransaction:
      return "describe";
    default:
      break;
  }
  const quenda::idl::Method* found = method(code);
  return found == nullptr ? std::string() : found->name;
}

}  // namespace mardle
