// Test support for the ArbitrageMonitor driver: a registry fed by a vantix double from hand-made
// board rows, requests built from fields, and the reply read back row by row.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "arbitrage/scan_test_support.h"
#include "arbitrage/stock_option_arbi_monitor.h"
#include "arbitrage/cost_model.h"
#include "combination/arbitrage_combi_info.h"
#include "combination/board_reply_loader.h"
#include "combination/test_host.h"
#include "platform/pack/pack_service.h"
#include "platform/pack/request_builder.h"
#include "platform/vantix/board_pack.h"

namespace monitor_test {

// The board the vantix double answers, and how often it was asked.
inline std::vector<unsigned char>& g_board_reply = board_reply::g_reply;
inline std::atomic<int>& g_option_info_calls = board_reply::g_calls;
using BoardLoader = board_reply::Loader;

inline vantix::BoardRow Row(const std::string& code, const std::string& type, double strike, int date = 20990327,
                            const std::string& underlying = "510050") {
  vantix::BoardRow r;
  r.stock_code = code;
  r.market_no = "1";
  r.target_inter_code = underlying;
  r.target_report_code = underlying;
  r.warrant_type = type;
  r.vc_target_type = "01";
  r.exercise_price = strike;
  r.margin_ratio_param1 = 0.12;
  r.margin_ratio_param2 = 0.07;
  r.last_square_price = 0.1;
  r.en_yesterday_close_price = 2.5;
  r.exercise_date = date;
  r.multiplier_unit = 10000;
  return r;
}

// The test host, a registry over `rows` and the quote double for one test; the monitors of a test
// are built over the fixture's registry and quotes.
class MonitorFixture {
 public:
  explicit MonitorFixture(const std::vector<vantix::BoardRow>& rows)
      : registry_(std::make_unique<CArbitrageCombiInfo>(std::make_unique<BoardLoader>(), &GetSktoptDeposit)) {
    PackerInterface* packer = arbi::pack::SharedPackService().GetPacker(2);
    vantix::PackBoard(packer, rows);
    auto* bytes = static_cast<unsigned char*>(packer->GetPackBuf());
    g_board_reply.assign(bytes, bytes + packer->GetPackLen());
    packer->Release();
    registry_->init();
    g_option_info_calls = 0;
  }
  ~MonitorFixture() {
    if (reply_ != nullptr) reply_->Release();
  }
  MonitorFixture(const MonitorFixture&) = delete;
  MonitorFixture& operator=(const MonitorFixture&) = delete;

  // Runs one request on a fresh monitor; the reply is left in reply().
  int Run(const std::vector<arbi::pack::RequestField>& fields, int wait_ms = 10000) {
    auto bytes = arbi::pack::BuildRequestBytes(fields);
    UnpackerInterface* request = host.PackService()->GetUnPacker(bytes.data(), static_cast<int>(bytes.size()));
    if (reply_ != nullptr) reply_->Release();
    reply_ = host.PackService()->GetPacker(2);
    CStockOptionArbiMonitor monitor(registry_.get(), &quotes);  // the test's own registry and quotes
    monitor.SetScannerWaitMsForTest(wait_ms);
    int rc = monitor.arbitrageMonitor(nullptr, request, reply_);
    if (request != nullptr) request->Release();
    reply_->EndPack();
    return rc;
  }
  UnpackerInterface* reply() { return reply_->UnPack(); }
  // The reply's pack, byte for byte.
  std::string reply_bytes() const {
    return std::string(static_cast<const char*>(reply_->GetPackBuf()), static_cast<size_t>(reply_->GetPackLen()));
  }
  CArbitrageCombiInfo& registry() { return *registry_; }

  TestHost host;
  scan_test::FakeQuotes quotes;

 private:
  std::unique_ptr<CArbitrageCombiInfo> registry_;
  PackerInterface* reply_ = nullptr;
};

// The standard request fields, `overrides` replacing or adding some.
inline std::vector<arbi::pack::RequestField> Request(std::map<std::string, std::string> overrides = {}) {
  std::map<std::string, std::string> fields = {{"price_type", "1"},       {"amount_type", "1"},
                                               {"show_amount", "10"},     {"invest_plan_type", "1,2,3,5,6,7,8"},
                                               {"riskfree_rate", "0.03"}, {"opkt_fee_rate", "2|2.5|0.3|0.3"}};
  for (auto& [k, v] : overrides) fields[k] = v;
  std::vector<arbi::pack::RequestField> out;
  for (auto& [k, v] : fields) {
    if (v == "<absent>") continue;
    out.push_back({k, k == "riskfree_rate" ? 'D' : 'S', v});
  }
  return out;
}

}  // namespace monitor_test
