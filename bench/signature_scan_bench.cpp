// Time of the firmware signature check per file size, next to a plain read of the same file
// from the page cache. With --once PATH it scans one file and exits, for peak-memory runs
// under /usr/bin/time -v.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "signature_scan.h"

namespace {

const std::string kSignature = "KEL-VARUNA-NX";

std::filesystem::path BenchFolder() {
    return std::filesystem::temp_directory_path() / "vennic-signature-bench";
}

// A file of size bytes with the signature at its very end, so the scan reads everything.
std::string MakeFile(int64_t size) {
    const std::filesystem::path path = BenchFolder() / (std::to_string(size) + ".bin");
    if (std::filesystem::exists(path) &&
        std::filesystem::file_size(path) == static_cast<uint64_t>(size)) {
        return path.string();
    }
    std::filesystem::create_directories(BenchFolder());
    FILE* file = std::fopen(path.string().c_str(), "wb");
    std::vector<unsigned char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);  // many 'K's among them
    }
    int64_t left = size - static_cast<int64_t>(kSignature.size());
    while (left > 0) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(left, block.size()));
        std::fwrite(block.data(), 1, n, file);
        left -= static_cast<int64_t>(n);
    }
    std::fwrite(kSignature.data(), 1, kSignature.size(), file);
    std::fclose(file);
    return path.string();
}

void PlainRead(benchmark::State& state) {
    const std::string path = MakeFile(state.range(0));
    std::vector<char> buffer(kSignatureScanChunk);
    for (auto _ : state) {
        FILE* file = std::fopen(path.c_str(), "rb");
        size_t total = 0;
        size_t got;
        while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
            total += got;
        }
        std::fclose(file);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void SignatureScan(benchmark::State& state) {
    const std::string path = MakeFile(state.range(0));
    for (auto _ : state) {
        const bool found = FileContainsSignature(path, kSignature);
        if (!found) {
            state.SkipWithError("signature not found");
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (int64_t mib : {1, 16, 256, 1024}) {
        b->Arg(mib << 20);
    }
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(PlainRead)->Apply(Sizes);
BENCHMARK(SignatureScan)->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--once") == 0) {
        return FileContainsSignature(argv[2], kSignature) ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "--make") == 0) {
        std::printf("%s\n", MakeFile(std::stoll(argv[2])).c_str());
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
