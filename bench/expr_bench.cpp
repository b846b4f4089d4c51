// Cost the expression machinery adds to building a sort key: "LOJA+CODIGO" evaluated into a
// TxbVariant over every record of a 1,000,000-record count table, against a hand-written loop
// that reads the two fields and joins them. Both walk the table the same way (read-ahead on), so
// the ratio of the two is what compiling and evaluating a tree costs per record. A second pair
// measures the per-record work alone, on one record, without navigation. The counter
// "allocs_per_record" counts heap allocations inside the measured loops. The run ends with
// the two ratios, expression over hand-written loop, in CPU time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "xbase/db_handler.h"
#include "xbase/dbf_build.h"
#include "xbase/expr/exp_handler.h"
#include "xbase/expr/variant.h"

namespace {

std::atomic<long> g_allocations{0};

}  // namespace

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

constexpr int kRecords = 1'000'000;

// The count table, written once per run into a private temporary folder.
class CountTable {
  public:
    CountTable() {
        folder_ = std::filesystem::temp_directory_path() /
                  ("kestrel_expr_bench_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
        path_ = (folder_ / "CONTAGEM.DBF").string();
        kestrel::CreateTable(path_, "", 3, {"CODIGO;C;20;0", "LOJA;C;4;0", "ESTOQUE;N;6;0"});
        kestrel::XBO_dBHandler table(path_, false, true);
        for (int i = 0; i < kRecords; ++i) {
            table.BlankRecord();
            table.PutString("CODIGO", std::to_string(7890000000000 + (i * 7919L) % kRecords));
            table.PutString("LOJA", std::to_string(i % 37));
            table.PutNumber("ESTOQUE", i % 1000);
            table.Append();
        }
    }
    ~CountTable() { std::filesystem::remove_all(folder_); }
    const std::string& Path() const { return path_; }

  private:
    std::filesystem::path folder_;
    std::string path_;
};

const CountTable& Table() {
    static const CountTable table;
    return table;
}

void ReportAllocations(benchmark::State& state, long before, long records) {
    state.counters["allocs_per_record"] =
        static_cast<double>(g_allocations.load() - before) / static_cast<double>(records);
}

void BM_ScanHandJoin(benchmark::State& state) {
    kestrel::XBO_dBHandler table(Table().Path(), false, false);
    table.SetReadAhead(true);
    const int codigo = table.FieldNumber("CODIGO");
    const int loja = table.FieldNumber("LOJA");
    kestrel::TxbVariant key(256);
    std::string joined;
    joined.reserve(256);
    long records = 0;
    const long before = g_allocations.load();
    for (auto _ : state) {
        for (table.Go(kestrel::kGoFirst); !table.Eof(); table.Go(kestrel::kGoNext)) {
            joined.assign(table.RawView(loja));
            joined.append(table.RawView(codigo));
            key.SetText(joined);
            benchmark::DoNotOptimize(key.Data());
            ++records;
        }
    }
    ReportAllocations(state, before, records);
    state.SetItemsProcessed(records);
}

void BM_ScanExpression(benchmark::State& state) {
    kestrel::XBO_dBHandler table(Table().Path(), false, false);
    table.SetReadAhead(true);
    kestrel::TxbExpHandler expression(table, "LOJA+CODIGO");
    kestrel::TxbVariant key(256);
    long records = 0;
    table.Go(kestrel::kGoFirst);
    expression.EvaluateInto(key);  // let the tree's buffers grow before counting
    const long before = g_allocations.load();
    for (auto _ : state) {
        for (table.Go(kestrel::kGoFirst); !table.Eof(); table.Go(kestrel::kGoNext)) {
            expression.EvaluateInto(key);
            benchmark::DoNotOptimize(key.Data());
            ++records;
        }
    }
    ReportAllocations(state, before, records);
    state.SetItemsProcessed(records);
}

void BM_KeyHandJoin(benchmark::State& state) {
    kestrel::XBO_dBHandler table(Table().Path(), false, false);
    table.Go(kestrel::kGoFirst);
    const int codigo = table.FieldNumber("CODIGO");
    const int loja = table.FieldNumber("LOJA");
    kestrel::TxbVariant key(256);
    std::string joined;
    joined.reserve(256);
    const long before = g_allocations.load();
    for (auto _ : state) {
        joined.assign(table.RawView(loja));
        joined.append(table.RawView(codigo));
        key.SetText(joined);
        benchmark::DoNotOptimize(key.Data());
    }
    ReportAllocations(state, before, state.iterations());
}

void BM_KeyExpression(benchmark::State& state) {
    kestrel::XBO_dBHandler table(Table().Path(), false, false);
    table.Go(kestrel::kGoFirst);
    kestrel::TxbExpHandler expression(table, "LOJA+CODIGO");
    kestrel::TxbVariant key(256);
    expression.EvaluateInto(key);
    const long before = g_allocations.load();
    for (auto _ : state) {
        expression.EvaluateInto(key);
        benchmark::DoNotOptimize(key.Data());
    }
    ReportAllocations(state, before, state.iterations());
}

BENCHMARK(BM_ScanHandJoin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanExpression)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyHandJoin);
BENCHMARK(BM_KeyExpression);

// The console output plus the two ratios the benchmark exists for.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    RatioReporter() : ConsoleReporter(isatty(1) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration)
                cpu_per_iteration_[run.benchmark_name()] = run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatio(const char* what, const std::string& expression, const std::string& hand) {
        const auto e = cpu_per_iteration_.find(expression);
        const auto h = cpu_per_iteration_.find(hand);
        if (e == cpu_per_iteration_.end() || h == cpu_per_iteration_.end() || h->second <= 0)
            return;
        std::printf("%s: expression / hand-written = %.2fx (CPU time)\n", what,
                    e->second / h->second);
    }

  private:
    std::map<std::string, double> cpu_per_iteration_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("LOJA+CODIGO over 1,000,000 records", "BM_ScanExpression",
                        "BM_ScanHandJoin");
    reporter.PrintRatio("LOJA+CODIGO on one record", "BM_KeyExpression", "BM_KeyHandJoin");
    benchmark::Shutdown();
    return 0;
}
