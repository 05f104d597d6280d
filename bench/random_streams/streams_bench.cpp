// Throughput of the random streams and of the instance generator.
//
//   ns_per_block: time per 16-word ChaCha block served (next32: 16 calls,
//                 next64: 8 calls, four_blocks: a quarter of one refill);
//   clauses/s:    generated clauses per second, allocation included.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "challenges/satisfiability/generate_instance.hpp"
#include "random_streams/chacha12_stream.hpp"
#include "random_streams/range_sampler.hpp"
#include "random_streams/xoshiro256_stream.hpp"

namespace {

constexpr std::array<std::uint8_t, 32> kSeed = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// kIsRate divides the blocks by the elapsed seconds and kInvert turns that into seconds per block.
// With 1600 next32 calls in 2 microseconds, 100 blocks give 2e-8, which the console shows as 20n.
benchmark::Counter per_block(double blocks) {
  return benchmark::Counter(blocks, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void ChaCha12Next32(benchmark::State& state) {
  auto stream = random_streams::ChaCha12Stream::from_bytes(kSeed);
  for (auto _ : state) benchmark::DoNotOptimize(stream.next32());
  // One call serves one 32-bit word, a sixteenth of a block, so the refills are spread over the
  // calls that consume them.
  state.counters["ns_per_block"] = per_block(static_cast<double>(state.iterations()) / 16);
}
BENCHMARK(ChaCha12Next32);

void ChaCha12Next64(benchmark::State& state) {
  auto stream = random_streams::ChaCha12Stream::from_bytes(kSeed);
  for (auto _ : state) benchmark::DoNotOptimize(stream.next64());
  state.counters["ns_per_block"] = per_block(static_cast<double>(state.iterations()) / 8);
}
BENCHMARK(ChaCha12Next64);

void ChaCha12FourBlocks(benchmark::State& state) {
  std::uint32_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Sized for one whole refill, which is what a single call below writes.
  std::uint32_t out[random_streams::kChaChaBufferWords];
  std::uint64_t counter = 0;
  for (auto _ : state) {
    random_streams::chacha12_four_blocks(key, counter, 0, out);
    benchmark::DoNotOptimize(out);
    // Each call covers four consecutive blocks, so the counter steps from 0 to 4 to 8. A step of 1
    // would compute most blocks again.
    counter += 4;
  }
  state.counters["ns_per_block"] = per_block(static_cast<double>(state.iterations()) * 4);
}
BENCHMARK(ChaCha12FourBlocks);

void Xoshiro256Next64(benchmark::State& state) {
  auto stream = random_streams::Xoshiro256Stream::from_bytes(kSeed);
  // The stream lives across iterations, so each call continues from the state the last one left
  // and seeding is not timed.
  for (auto _ : state) benchmark::DoNotOptimize(stream.next64());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Xoshiro256Next64);

// The generator's inner draw alone: one variable from [1, 10^6].
void RangeSamplerDraw(benchmark::State& state) {
  auto stream = random_streams::Xoshiro256Stream::from_bytes(kSeed);
  // The upper bound is exclusive, hence 1000001 for a largest variable of 10^6. The sampler is
  // built once, so the loop times draws without the set-up of the range.
  const auto sampler = *random_streams::RangeSampler::create(1, 1000001);
  for (auto _ : state) benchmark::DoNotOptimize(sampler.draw(stream));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RangeSamplerDraw);

// Draws only (two flat buffers), to set against the whole generation.
void DrawLiterals(benchmark::State& state) {
  const challenges::satisfiability::Track track{static_cast<std::uint64_t>(state.range(0)), 4267};
  std::uint64_t clauses = 0;
  for (auto _ : state) {
    const auto drawn = challenges::satisfiability::draw_literals(kSeed, track);
    // Summed over the iterations, so the counter below needs only the plain rate flag. The buffers
    // are made and freed within each iteration, and the time includes both.
    clauses += drawn.num_clauses;
    benchmark::DoNotOptimize(drawn.variables.data());
  }
  state.counters["clauses/s"] = benchmark::Counter(static_cast<double>(clauses), benchmark::Counter::kIsRate);
}
BENCHMARK(DrawLiterals)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void GenerateInstance(benchmark::State& state) {
  const challenges::satisfiability::Track track{static_cast<std::uint64_t>(state.range(0)), 4267};
  std::uint64_t clauses = 0;
  for (auto _ : state) {
    // The challenge is destroyed at the end of each iteration, so the rate covers giving its
    // clauses back as well as making them.
    const auto challenge = challenges::satisfiability::generate_instance(kSeed, track);
    clauses += challenge.clauses.size();
    benchmark::DoNotOptimize(challenge.clauses.data());
  }
  state.counters["clauses/s"] = benchmark::Counter(static_cast<double>(clauses), benchmark::Counter::kIsRate);
}
// Sizes, seed and clause ratio match DrawLiterals, so the rows pair up: at 100000 variables, the
// gap between the two rates shows what generation costs beyond the draws.
BENCHMARK(GenerateInstance)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
