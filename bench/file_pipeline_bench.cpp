// The file stage's reading: the walk alone, the facts of every file read one after another on one
// thread, and the hashing pipeline with 1, 2 and one-per-core workers, over one folder tree; and
// the SHA-256 floor of this machine (EVP SHA-256 over 8 KiB blocks in memory, one core).
//
//   build/<dir>/bench/file_pipeline_bench [--tree=FOLDER] [benchmark flags]
//
// Without --tree a tree of 20,000 files (about 160 MB, sizes from 0 bytes to 4 MB) is made in the
// temporary folder and removed afterwards. The first pass warms the cache; the figures are the
// warm-cache ones. bench/file_pipeline.sh sets them beside `find | xargs openssl dgst`.
#include "scan/FileFacts.h"
#include "scan/FileWalk.h"
#include "scan/HashPipeline.h"

#include <openssl/evp.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

std::string gtree;

class TNoLog final : public TFactsLog {
public:
    void addlog(const std::string&, const std::string&) override {}
};

class TCountingSink final : public TFileStageSink {
public:
    void object(const TStageObject& o) override {
        ++objects;
        if (o.read && !o.facts->hash.empty())
            bytes += o.facts->filesize;
    }
    std::size_t objects = 0;
    std::int64_t bytes = 0;
};

// A tree with many small files and some large ones, as a system folder has.
class TGeneratedTree {
public:
    TGeneratedTree() {
        root_ = (std::filesystem::temp_directory_path() / "tessora-bench-tree").string();
        std::filesystem::remove_all(root_);
        std::mt19937 random(12345);
        std::vector<char> block(4 << 20);
        for (char& c : block)
            c = static_cast<char>(random());
        for (int i = 0; i < 20000; ++i) {
            const std::string folder = root_ + "/d" + std::to_string(i % 40) + "/e" + std::to_string(i % 7);
            std::filesystem::create_directories(folder);
            const unsigned pick = random() % 1000;
            const std::size_t size = pick < 900   ? random() % 8192
                                     : pick < 995 ? random() % 262144
                                                  : random() % block.size();
            std::ofstream(folder + "/f" + std::to_string(i), std::ios::binary)
                .write(block.data(), static_cast<std::streamsize>(size));
        }
    }
    ~TGeneratedTree() { std::filesystem::remove_all(root_); }
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

void BM_Walk(benchmark::State& state) {
    std::size_t objects = 0;
    for (auto _ : state) {
        objects = 0;
        walkdrive(normalizedrive(gtree), [&](TWalkEntry&&) {
            ++objects;
            return true;
        });
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * objects));
    state.counters["objects"] = static_cast<double>(objects);
}

// One file after another on one thread, as a stage without workers would read them.
void BM_Serial(benchmark::State& state) {
    std::vector<std::string> files;
    walkdrive(normalizedrive(gtree), [&](TWalkEntry&& e) {
        if (e.isfile())
            files.push_back(std::move(e.path));
        return true;
    });
    TFactsReader reader;
    TNoLog log;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const std::string& path : files) {
            tfinfo facts;
            facts.filename = path;
            reader.getfileinfo(facts, log);
            bytes += facts.filesize;
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files.size()));
}

void BM_Pipeline(benchmark::State& state) {
    TPipelineOptions options;
    options.workers = static_cast<unsigned>(state.range(0));
    TNoLog log;
    TCountingSink sink;
    for (auto _ : state) {
        sink = TCountingSink{};
        runfilestage({gtree}, sink, log, TStageControl{}, options);
    }
    state.SetBytesProcessed(state.iterations() * sink.bytes);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * sink.objects));
}

void BM_Sha256Floor(benchmark::State& state) {
    std::vector<unsigned char> block(8192, 0x5A);
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, md, nullptr);
    for (auto _ : state)
        EVP_DigestUpdate(ctx, block.data(), block.size());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
}

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--tree=", 0) == 0)
            gtree = arg.substr(7);
        else
            args.push_back(argv[i]);
    }
    std::unique_ptr<TGeneratedTree> generated;
    if (gtree.empty()) {
        generated = std::make_unique<TGeneratedTree>();
        gtree = generated->root();
    }
    const long cores = static_cast<long>(std::max(1u, std::thread::hardware_concurrency()));
    benchmark::RegisterBenchmark("BM_Sha256Floor", BM_Sha256Floor);
    benchmark::RegisterBenchmark("BM_Walk", BM_Walk)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("BM_Serial", BM_Serial)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(2);
    auto* pipeline = benchmark::RegisterBenchmark("BM_Pipeline", BM_Pipeline)
                         ->Unit(benchmark::kMillisecond)
                         ->UseRealTime()
                         ->Iterations(2)
                         ->ArgName("workers");
    for (long w : std::set<long>{1, 2, cores, 2 * cores})
        pipeline->Arg(w);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
