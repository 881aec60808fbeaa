// Decoding of typical tool-host requests by our strict reader, side by side with
// nlohmann-json's parser on the same bytes.
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "toolhost/rpc_request.hpp"
#include "util/json_reader.hpp"

namespace {

// A session_send as an agent sends it: 4 KiB of prose with line ends, quotes and some
// non-ASCII text, all escaped as JSON.
std::string session_send_body() {
  std::string text;
  const std::string line =
      "Please review src/session/bus.cpp and tell me whether \"scrollback\" is trimmed "
      "correctly \xE2\x80\x94 the tests say \xE3\x81\xAF\xE3\x81\x84.\n";
  while (text.size() < 4096) text += line;
  // A cut at a byte count can split a three-byte character. The loop below strips continuation
  // bytes (0x80 to 0xBF) and lead bytes (0xC0 and up) until the text ends in ASCII; a cut after E2
  // 80 loses both bytes. Otherwise dump() could throw on invalid UTF-8.
  text.resize(4096);
  while ((static_cast<unsigned char>(text.back()) & 0xC0) == 0x80 ||
         static_cast<unsigned char>(text.back()) >= 0xC0)
    text.pop_back();
  nlohmann::json body = {{"method", "session_send"},
                         {"params",
                          {{"id", "0b8f1c9e-5a4d-4e7b-9a77-2f3c4d5e6f70"},
                           {"text", text},
                           {"submit", true},
                           {"session_id", "6f1c0f5e-2f0c-4a55-9b8e-0d1f7f4f2a10"}}}};
  // With its default arguments dump() escapes the quotes and line ends but leaves the non-ASCII
  // characters as raw UTF-8, so the parsers meet both escapes and multi-byte text.
  return body.dump();
}

// The small counterpart to the send body: short strings without escapes, and four integers.
const std::string screen_learn_body =
    R"({"method":"screen_learn","params":{"name":"submit-button","x":812,"y":640,"w":96,"h":32}})";

void decode(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    auto request = korvane::decode_rpc_request(body);
    if (!request) state.SkipWithError(request.error().c_str());
    // Keeps the compiler from discarding a result that nothing else uses. The result is also
    // destroyed inside the iteration, so freeing its memory is part of the measured time.
    benchmark::DoNotOptimize(request);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

// Times parse_json alone, without looking at its result; a rejected body is reported only by
// decode.
void tree(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    auto value = korvane::parse_json(body);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void nlohmann_parse(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    auto value = nlohmann::json::parse(body);
    benchmark::DoNotOptimize(value);
  }
  // Bytes are counted the same way in all three helpers, so their throughput figures compare
  // directly for one body.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

// Built once during static initialisation, before main runs the benchmarks, so composing the text
// is never timed.
const std::string send_body = session_send_body();

void BM_SessionSend_DecodeRpcRequest(benchmark::State& s) { decode(s, send_body); }
void BM_SessionSend_ParseJsonTree(benchmark::State& s) { tree(s, send_body); }
void BM_SessionSend_NlohmannParse(benchmark::State& s) { nlohmann_parse(s, send_body); }
void BM_ScreenLearn_DecodeRpcRequest(benchmark::State& s) { decode(s, screen_learn_body); }
void BM_ScreenLearn_ParseJsonTree(benchmark::State& s) { tree(s, screen_learn_body); }
void BM_ScreenLearn_NlohmannParse(benchmark::State& s) { nlohmann_parse(s, screen_learn_body); }

// Registration order is the default running order, which keeps the three results for one body next
// to each other.
BENCHMARK(BM_SessionSend_DecodeRpcRequest);
BENCHMARK(BM_SessionSend_ParseJsonTree);
BENCHMARK(BM_SessionSend_NlohmannParse);
BENCHMARK(BM_ScreenLearn_DecodeRpcRequest);
BENCHMARK(BM_ScreenLearn_ParseJsonTree);
BENCHMARK(BM_ScreenLearn_NlohmannParse);

}  // namespace

BENCHMARK_MAIN();
