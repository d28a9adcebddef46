// dbgate and QueryResultTable on a position-sized answer: a SQLite query of N rows written as result-set
// XML, and that XML loaded into a QueryResultTable and walked by column name.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "database/query_result_table.h"
#include "platform/dbgate/backend.h"
#include "platform/dbgate/result_xml.h"
#include "platform/dbgate/user_store.h"

namespace {

// Both benchmarks read one temporary SQLite database, which the first call builds and later calls
// reuse through the static path. One benchmark times the query together with writing its rows as
// XML. The other runs the query once before its loop, so that only loading the XML and walking the
// table are timed.
const std::string& DatabasePath() {
  static const std::string path = [] {
    // The process id in the name keeps two runs at the same time from sharing a file.
    const std::string db =
        (std::filesystem::temp_directory_path() / ("dbgate_bench_" + std::to_string(getpid()) + ".db")).string();
    std::ifstream in(DBGATE_SCHEMA_FILE);
    std::stringstream schema;
    schema << in.rdbuf();
    sqlite3* handle = nullptr;
    sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_exec(handle, schema.str().c_str(), nullptr, nullptr, nullptr);
    // The recursion yields i from 1 to 100000. Integer division groups the serial numbers: i = 1
    // to 9 give 0, i = 10 to 19 give 1. For i = 120 the row is 12, 'O120', '1', 20, 150.0, 1.2.
    sqlite3_exec(handle,
                 "insert into tinstancestock (l_batch_serial_no, vc_inter_code, c_position_flag, l_current_amount, "
                 "en_buy_balance, en_sale_fee) with recursive n(i) as (select 1 union all select i + 1 from n "
                 "where i < 100000) select i / 10, 'O' || i, '1', i % 50, i * 1.25, i * 0.01 from n",
                 nullptr, nullptr, nullptr);
    sqlite3_close(handle);
    std::string error;
    // The name and password must match those both benchmarks pass to OpenConnection.
    dbgate::SetSqliteUser(db, "bench", "bench-pw", 'P', 1000, error);
    std::atexit([] { std::remove(DatabasePath().c_str()); });
    return db;
  }();
  return path;
}

// Without an order by, only the number of rows is fixed, not which ones. Keep rows at or below the
// 100000 inserted, or the items count would overstate the work.
std::string Sql(int64_t rows) {
  return "select l_batch_serial_no, vc_inter_code, c_position_flag, l_current_amount, en_buy_balance, "
         "en_sale_fee from tinstancestock limit " + std::to_string(rows);
}

void BM_DbgateFetchXml(benchmark::State& state) {
  dbgate::Error error;
  auto connection = dbgate::OpenConnection("sqlite:" + DatabasePath(), "bench", "bench-pw", error);
  if (connection == nullptr) {
    state.SkipWithError(error.text.c_str());
    return;
  }
  const std::string sql = Sql(state.range(0));
  size_t bytes = 0;
  for (auto _ : state) {
    // A new writer per iteration keeps each answer to one result set.
    dbgate::XmlResultWriter writer;
    connection->Query(sql, 0, writer, error);
    std::string xml = writer.Finish();
    bytes = xml.size();
    benchmark::DoNotOptimize(xml);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DbgateFetchXml)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_QueryResultTableLoadAndWalk(benchmark::State& state) {
  dbgate::Error error;
  auto connection = dbgate::OpenConnection("sqlite:" + DatabasePath(), "bench", "bench-pw", error);
  if (connection == nullptr) {
    state.SkipWithError(error.text.c_str());
    return;
  }
  dbgate::XmlResultWriter writer;
  connection->Query(Sql(state.range(0)), 0, writer, error);
  const std::string xml = writer.Finish();
  for (auto _ : state) {
    // Building and destroying the table is part of the measured time.
    QueryResultTable table;
    table.Load(xml);
    double sum = 0;
    for (; table.CursorValid(); table.Next()) {
      // EN_SALE_FEE is upper case here but lower case in the query, so this lookup uses a name
      // whose case differs from the column's.
      sum += table.Int("l_current_amount") + table.Double("en_buy_balance") + table.Double("EN_SALE_FEE");
      benchmark::DoNotOptimize(table.Text("vc_inter_code"));
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_QueryResultTableLoadAndWalk)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
