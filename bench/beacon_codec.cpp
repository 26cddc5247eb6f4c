// Cost of encoding and reading one beacon record: every scan decodes up to eight of them.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "aes.h"
#include "base64.h"

namespace {

const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kIv[16] = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

void BM_EncryptRecordFields(benchmark::State& state) {
    uint8_t fields[64] = "pass phrase";
    for (auto _ : state) {
        AES_ctx ctx;
        AES_init_ctx_iv(&ctx, kKey, kIv);
        AES_CBC_encrypt_buffer(&ctx, fields, 32);
        AES_CBC_encrypt_buffer(&ctx, fields + 32, 32);
        benchmark::DoNotOptimize(fields);
    }
}
BENCHMARK(BM_EncryptRecordFields);

void BM_EncodeRecord(benchmark::State& state) {
    unsigned char record[68];
    std::memset(record, 0x5A, sizeof record);
    for (auto _ : state) benchmark::DoNotOptimize(base64::Encode(record, sizeof record));
}
BENCHMARK(BM_EncodeRecord);

void BM_DecodeRecord(benchmark::State& state) {
    unsigned char record[68];
    std::memset(record, 0x5A, sizeof record);
    std::string text = base64::Encode(record, sizeof record);
    for (auto _ : state) {
        int n = 0;
        benchmark::DoNotOptimize(base64::Decode(text.data(), static_cast<int>(text.size()), n));
    }
}
BENCHMARK(BM_DecodeRecord);

}  // namespace

BENCHMARK_MAIN();
