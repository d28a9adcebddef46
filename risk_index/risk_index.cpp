/*
 * Answers one risk request in three steps: CalcuRiskIndex checks the parameters and runs the
 * query, LoadPositions turns the rows into positions and asks the table service for their Greeks,
 * and PackAnswer writes a row per instance with its positions as a nested pack. The steps share an
 * InstanceRiskMap that belongs to the one call. All rows have to be loaded before the answer's
 * columns are defined, because the width of the detail column depends on the largest instance.
 */
#include "risk_index/risk_index.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <string>

#include "database/query_result_table.h"
#include "arbi/host_ptr.h"
#include "risk_index/risk_index_query.h"
#include "runtime/qz_log.h"
#include "runtime/service_caller.h"

namespace {

using arbi::HostPtr;

using OwnedPacker = arbi::PackPtr;

// Gives null for a null context as well as for a context without a pack service, so callers need a
// single null check before using the packer.
OwnedPacker NewPacker(ICallContext* context) {
  IPackService* service = context != nullptr ? context->GetPackService() : nullptr;
  return OwnedPacker(service != nullptr ? service->GetPacker(2) : nullptr);
}

// Empty text gives '\0', and that character is then packed as the column's value.
char FirstChar(const std::string& text) { return text.empty() ? '\0' : text[0]; }

// Values are later added by position, so the column order here must match the order of the Add
// calls in PackAnswer. The pack is begun but not ended, which leaves it open for rows.
void DefineAnswer(PackerInterface* answer, int detail_width) {
  answer->BeginPack();
  answer->AddField("instance_id", 'I', 255, 4);
  answer->AddField("instance_no", 'S', 255, 4);
  answer->AddField("investplan_id", 'I', 255, 4);
  answer->AddField("invest_plan_name", 'S', 255, 4);
  answer->AddField("invest_plan_type", 'C', 255, 4);
  answer->AddField("long_market_balance", 'D', 255, 4);
  answer->AddField("short_market_balance", 'D', 255, 4);
  answer->AddField("stock_market_balance", 'D', 255, 4);
  answer->AddField("total_Delta", 'D', 255, 4);
  answer->AddField("total_Gamma", 'D', 255, 4);
  answer->AddField("total_Theta", 'D', 255, 4);
  answer->AddField("total_Vega", 'D', 255, 4);
  answer->AddField("total_Rho", 'D', 255, 4);
  answer->AddField("stock_detail", 'R', detail_width, 4);
}

// The instance's positions as a finished nested pack.
void PackDetail(const InstanceRisk& instance, PackerInterface* detail) {
  detail->BeginPack();
  // The names and kTextTypes are parallel arrays, and the loop bound 5 is their common length; a
  // new column needs an entry in both, the bound raised, and a matching Add call in the row loop
  // below.
  static const char* const kTexts[] = {"stock_code", "market_no", "stock_name", "stock_type", "current_amount"};
  static const char kTextTypes[] = {'S', 'C', 'S', 'C', 'I'};
  for (int i = 0; i < 5; ++i) detail->AddField(kTexts[i], kTextTypes[i], 255, 4);
  // These twelve names pair by position with the twelve values in the row loop below; reordering
  // one list alone would put values under the wrong column.
  static const char* const kDoubles[] = {"last_price", "theory_price", "Delta",      "Gamma",      "Theta", "Vega",
                                         "Rho",        "hold_Delta",   "hold_Gamma", "hold_Theta", "hold_Vega",
                                         "hold_Rho"};
  for (const char* name : kDoubles) detail->AddField(name, 'D', 255, 4);
  for (const auto& p : instance.positions) {
    detail->AddStr(p->report_code.c_str());
    detail->AddChar(p->market);
    detail->AddStr(p->stock_name.c_str());
    detail->AddChar(p->stock_type);
    detail->AddInt(p->current_amount);
    for (double v : {p->last_price, p->theory_price, p->delta, p->gamma, p->theta, p->vega, p->rho, p->hold_delta,
                     p->hold_gamma, p->hold_theta, p->hold_vega, p->hold_rho}) {
      detail->AddDouble(v);
    }
  }
  // PackAnswer takes the buffer and length right after this returns, so the pack has to be
  // finished here.
  detail->EndPack();
}

void PackAnswer(const InstanceRiskMap& instances, size_t largest, ICallContext* context, PackerInterface* answer,
                CQZLog* log) {
  // One width serves all rows, since columns are defined before the first row: 300 per position of
  // the largest instance plus 256. Five positions give 1756, and an empty result gives 256.
  DefineAnswer(answer, static_cast<int>(300 * largest + 256));
  for (const auto& [id, instance] : instances) {
    // The detail packer is created before any field of the row is added, so skipping the instance
    // leaves no half-filled row. It lives to the end of the iteration, past the AddRaw that reads
    // its buffer.
    OwnedPacker detail = NewPacker(context);
    if (detail == nullptr) {
      // A row without its detail would mislead: leave the instance out.
      qzWriteError(log, "[CalcuRiskIndex]无法创建打包器，交易实例%d未打包", id);
      continue;
    }
    PackDetail(*instance, detail.get());
    answer->AddInt(instance->instance_id);
    answer->AddStr(instance->instance_no.c_str());
    answer->AddInt(instance->plan_id);
    answer->AddStr(instance->plan_name.c_str());
    answer->AddChar(instance->plan_type);
    answer->AddDouble(instance->long_market_balance);
    answer->AddDouble(instance->short_market_balance);
    answer->AddDouble(instance->stock_market_balance);
    answer->AddDouble(instance->total_delta);
    answer->AddDouble(instance->total_gamma);
    answer->AddDouble(instance->total_theta);
    answer->AddDouble(instance->total_vega);
    answer->AddDouble(instance->total_rho);
    answer->AddRaw(detail->GetPackBuf(), detail->GetPackLen());
  }
}

// Reads the query's rows into `instances`, asking the table service for each position.
size_t LoadPositions(QueryResultTable& table, ICallContext* context, int risk_type, InstanceRiskMap& instances,
                     CQZLog* log) {
  size_t largest = 0;
  while (table.CursorValid()) {
    const int instance_id = table.Int("l_instance_id");
    // Indexing creates an empty slot for a new id, and a null slot marks the instance's first row.
    // The instance and plan fields are taken from that row; later rows only add positions.
    auto& slot = instances[instance_id];
    if (slot == nullptr) {
      slot = std::make_unique<InstanceRisk>();
      slot->instance_id = instance_id;
      slot->instance_no = table.Text("vc_instance_no");
      slot->plan_id = table.Int("l_investplan_id");
      slot->plan_name = table.Text("vc_investplan_name");
      slot->plan_type = FirstChar(table.Text("c_investplan_type"));
    }
    InstanceRisk& instance = *slot;
    auto position = std::make_unique<PositionRisk>();
    position->report_code = table.Text("vc_report_code");
    position->market = FirstChar(table.Text("c_market_no"));
    position->multiplier = table.Int("l_multiplier_unit");
    const std::string stock_type = table.Text("c_stock_type");
    position->stock_type = FirstChar(stock_type);
    position->stock_name = table.Text("vc_stock_name");
    position->current_amount = table.Int("l_current_amount");
    // Only the flag "1" means long; other text, an empty value included, makes the position not
    // long.
    position->long_position = table.Text("c_position_flag") == "1";
    const std::string inter_code = table.Text("vc_inter_code");
    const double dividend_right_amount = table.Double("l_dividend_right_amount");
    // The reference is taken before the move. Moving the pointer into the vector leaves the
    // position itself where it is, so `p` stays valid, also when the vector grows.
    PositionRisk& p = *position;
    instance.positions.push_back(std::move(position));

    // The result is ignored on purpose of the flow: a position whose call failed stays in the list
    // with its zeros. AddMarketValue comes second because the last price it values with is filled
    // in by this call.
    GetRiskIndex(context, p, instance, inter_code.c_str(), risk_type, log);
    AddMarketValue(p, stock_type, dividend_right_amount, instance);
    largest = std::max(largest, instance.positions.size());
    table.Next();
  }
  return largest;
}

}  // namespace

// Sends one request pack and reads the reply's values by name into the position. Both -1 exits
// come before ApplyHolding, so a failed call adds no holding values to the instance.
int GetRiskIndex(ICallContext* context, PositionRisk& p, InstanceRisk& instance, const char* inter_code,
                 int risk_type, CQZLog* log) {
  OwnedPacker request = NewPacker(context);
  OwnedPacker reply = NewPacker(context);
  if (request == nullptr || reply == nullptr) {
    qzWriteError(log, "[CServiceCaller::CheckAS2Context]未初始化上下文");
    return -1;
  }
  request->BeginPack();
  request->AddField("intercode", 'S', 255, 4);
  request->AddField("risk_type", 'I', 255, 4);
  // A null code is sent as empty text, so the request has both of its fields in either case.
  request->AddStr(inter_code != nullptr ? inter_code : "");
  request->AddInt(risk_type);
  request->EndPack();

  // Only -1 ends the call here; with other results the code goes on to read whatever the reply
  // holds.
  if (CServiceCaller::Instance()->CallService(context, request->UnPack(), reply.get()) == -1) {
    qzWriteError(log, "[GetRiskIndex]获取风险指标出错，查看是否配置Quarnix服务");
    return -1;
  }
  // The reply is read as it came; an error or unfinished reply reads as zeros.
  if (UnpackerInterface* values = reply->GetPackLen() > 0 ? reply->UnPack() : nullptr) {
    // Reached only when the reply has bytes and can be unpacked; otherwise the position keeps the
    // values it had, and ApplyHolding still runs on them.
    p.delta = values->GetDouble("en_delta");
    p.gamma = values->GetDouble("en_gamma");
    p.theta = values->GetDouble("en_theta");
    p.vega = values->GetDouble("en_vega");
    p.rho = values->GetDouble("en_rho");
    p.theory_price = values->GetDouble("en_theory_price");
    p.last_price = values->GetDouble("en_last_price");
  }
  ApplyHolding(p, instance);
  qzWriteDebug(log,
               "[GetRiskIndex]获取风险指标:Delta=%f,Gamma=%f,Theta=%f,Vega=%f,Rho=%f,theory_price=%f,last_price=%f,"
               "current_amount=%d,multiplier_unit=%d",
               p.delta, p.gamma, p.theta, p.vega, p.rho, p.theory_price, p.last_price, p.current_amount,
               p.multiplier);
  return 0;
}

// The parameter checks, the context check and the query come before the first write to `answer`,
// so those exits leave it unpacked and the caller can still put an error reply into it.
int CalcuRiskIndex(UnpackerInterface* request, ICallContext* context, PackerInterface* answer,
                   const MonitorParts& parts, std::string* database_error) {
  if (request == nullptr || answer == nullptr) return -1;
  CQZLog* log = parts.log;
  const SqlFetcher& fetch = parts.fetch;
  try {
    const int operator_no = request->GetInt("operator_no");
    const int risk_type = request->GetInt("risk_type");
    // A field missing from the request reads as 0, so it is refused together with zero and
    // negative numbers.
    if (operator_no <= 0 || risk_type <= 0) {
      qzWriteDebug(log, "传入的参数有问题[iOperatorNo=%d][risk_type=%d]", operator_no, risk_type);
      return -1;
    }
    // Without a context neither the table service nor the nested packs can be reached.
    if (CServiceCaller::CheckAS2Context(context, log) != 0) return -1;

    const std::string sql = BuildRiskIndexQuery(operator_no);
    qzWriteDebug(log, "[CalcuRiskIndex]sql=%s", sql.c_str());
    InstanceRiskMap instances;
    size_t largest = 0;
    std::string xml;
    // A database that cannot answer is an error reply, never an answer without positions.
    QueryResultTable table;
    // `fetch` is tested before it is called, because an empty one cannot be called. The string
    // receives the result on success and the error text on failure.
    const bool fetched = fetch && fetch(sql, &xml) == 0;
    if (!fetched || !table.Load(xml)) {
      // Three causes are told apart: no fetcher at all, a fetch that succeeded with text that does
      // not load, and a failed fetch, where `xml` holds the database's own message.
      const std::string why = !fetch ? std::string("no database session")
                              : fetched ? std::string("the answer could not be read")
                                        : xml;
      qzWriteError(log, "[CalcuRiskIndex]查询持仓失败:%s", why.c_str());
      if (database_error != nullptr) *database_error = why;
      return kRiskIndexDatabaseError;
    }
    // An operator without positions leaves the map empty and `largest` at 0; the answer then has
    // its columns but no rows, and the result is still 0.
    largest = LoadPositions(table, context, risk_type, instances, log);
    PackAnswer(instances, largest, context, answer, log);
    return 0;
  } catch (const std::exception& e) {
    qzWriteError(log, "[CalcuRiskIndex]计算风险指标出错:%s", e.what());
    return -1;
  }
}
