// Texts of the dashboard in Chinese (the default) and English; the choice is kept in localStorage.
const KEY = "arbimonitor.lang";

export const STRATEGIES = ["1", "2", "3", "5", "6", "7", "8"];

const zh = {
  title: "期权套利监控",
  lang_switch: "English",
  tab_9701: "开仓套利", tab_2803: "平仓监控", tab_2804: "自定义方案", tab_2805: "风险指标", tab_board: "T型报价", tab_alerts: "提醒",
  strategy_1: "垂直价差", strategy_2: "蝶式价差", strategy_3: "飞鹰式价差", strategy_4: "自定义", strategy_5: "偏离价格",
  strategy_6: "平价关系", strategy_7: "箱体", strategy_8: "滚动",
  arbi_1: "上限", arbi_2: "下限", arbi_3: "正向", arbi_4: "反向",
  state_idle: "未连接", state_connecting: "连接中", state_live: "实时", state_reconnecting: "重连中", state_stale: "数据过期",
  state_refused: "请求被拒绝", state_answered: "已应答",
  feed_ok: "行情正常", feed_stale: "行情停止", feed_unknown: "行情状态未知", server_degraded: "服务降级",
  reconnect_in: "{s} 秒后重连", last_push: "最近推送 {t}", pushes: "推送 {n} 次", render_ms: "渲染 {ms} ms",
  subscribe: "订阅", call: "查询", export_csv: "导出CSV", details: "明细", show_details: "显示全部列", hide_details: "只显示主要列",
  unbounded: "无上限", rows: "{n} 条", no_rows: "暂无数据", new_row: "新", gone_row: "已消失", computed: "页面估算",
  total: "合计", operator: "操作员 {op}", underlying_total: "按标的合计", per_instance: "按交易实例", holdings: "持仓明细",
  legs: "合约腿", payoff: "到期盈亏", payoff_note_calendar: "跨月组合：远月合约按内在价值近似",
  payoff_axis_x: "标的到期价格", payoff_axis_y: "盈亏(元)", band_note: "应答中没有方案的价格区间：曲线沿两端延伸到报告的收益为止（最远到行权价的 0.5 与 1.5 倍）",
  side_1: "买", side_2: "卖", call_opt: "认购", put_opt: "认沽", stock: "股票", adjusted: "调整合约",
  smile: "波动率微笑", smile_axis_y: "隐含波动率", strike: "行权价", refresh_every: "每 {s} 秒刷新",
  board_underlying: "标的", board_month: "月份", board_days: "剩余 {d} 天", board_spot: "标的价格",
  bid: "买价", ask: "卖价", last: "最新", bid_vol: "买量", ask_vol: "卖量", iv: "隐波", delta: "Delta",
  alerts_title: "提醒规则（每个策略一条；保存在本浏览器）", alert_enabled: "启用", alert_min_annual: "年化收益率 ≥ (%)",
  alert_min_amount: "可开数量 ≥", alert_min_low: "最低收益 ≥ (元)", alert_save: "保存", alert_saved: "已保存",
  alert_permission: "允许浏览器通知", alert_test: "试一下提示音", alert_log: "提醒记录",
  alert_text: "{strategy}：{name}，年化 {annual}，可开 {amount}",
  error_reply: "函数返回错误", error_http: "HTTP {status}", token_needed: "需要访问令牌（在地址后加 #token=…）",
  auto_refresh: "自动刷新",
  note_stale: "超过三个推送间隔没有收到推送：表格是最后一次推送的数据，可能已过时。",
  note_reconnecting: "与服务器的连接已断开，正在自动重连：表格是断开前的数据。",
  col_expand: "", col_strategy: "策略",
};

const en = {
  title: "Option arbitrage monitor",
  lang_switch: "中文",
  tab_9701: "Open arbitrage", tab_2803: "Close monitor", tab_2804: "Custom plans", tab_2805: "Greeks", tab_board: "T-board", tab_alerts: "Alerts",
  strategy_1: "Vertical spread", strategy_2: "Butterfly", strategy_3: "Condor", strategy_4: "Custom", strategy_5: "Price deviation",
  strategy_6: "Put-call parity", strategy_7: "Box", strategy_8: "Rolling",
  arbi_1: "upper bound", arbi_2: "lower bound", arbi_3: "forward", arbi_4: "reverse",
  state_idle: "not connected", state_connecting: "connecting", state_live: "live", state_reconnecting: "reconnecting", state_stale: "stale",
  state_refused: "refused", state_answered: "answered",
  feed_ok: "quotes live", feed_stale: "quote feed stale", feed_unknown: "quote feed unknown", server_degraded: "server degraded",
  reconnect_in: "retry in {s} s", last_push: "last push {t}", pushes: "{n} pushes", render_ms: "render {ms} ms",
  subscribe: "Subscribe", call: "Query", export_csv: "Export CSV", details: "Details", show_details: "All columns", hide_details: "Main columns",
  unbounded: "unbounded", rows: "{n} rows", no_rows: "no rows", new_row: "new", gone_row: "gone", computed: "estimated by the page",
  total: "Total", operator: "operator {op}", underlying_total: "Totals per underlying", per_instance: "Per trade instance", holdings: "Holdings",
  legs: "Legs", payoff: "Payoff at expiry", payoff_note_calendar: "Calendar combination: far-month legs at intrinsic value",
  payoff_axis_x: "underlying at expiry", payoff_axis_y: "profit (CNY)", band_note: "The reply has no price band: the curve runs out to where it reaches the reported yields (at most 0.5 and 1.5 times the strikes)",
  side_1: "Buy", side_2: "Sell", call_opt: "Call", put_opt: "Put", stock: "Stock", adjusted: "adjusted contract",
  smile: "Volatility smile", smile_axis_y: "implied volatility", strike: "Strike", refresh_every: "refresh every {s} s",
  board_underlying: "Underlying", board_month: "Month", board_days: "{d} days left", board_spot: "underlying",
  bid: "Bid", ask: "Ask", last: "Last", bid_vol: "Bid vol", ask_vol: "Ask vol", iv: "IV", delta: "Delta",
  alerts_title: "Alert rules (one per strategy; kept in this browser)", alert_enabled: "On", alert_min_annual: "Annual yield ≥ (%)",
  alert_min_amount: "Open amount ≥", alert_min_low: "Low yield ≥ (CNY)", alert_save: "Save", alert_saved: "saved",
  alert_permission: "Allow notifications", alert_test: "Test sound", alert_log: "Alerts raised",
  alert_text: "{strategy}: {name}, annual {annual}, open {amount}",
  error_reply: "the function answered an error", error_http: "HTTP {status}", token_needed: "a token is needed (add #token=… to the address)",
  auto_refresh: "auto refresh",
  note_stale: "No push for three intervals: the table shows the last push and may be out of date.",
  note_reconnecting: "The connection to the server is lost and being restored: the table shows the data from before.",
  col_expand: "", col_strategy: "Strategy",
};

// Column headers: one text per reply field (both replies and computed columns).
const columnsZh = {
  invest_plan_name: "方案名称", invest_plan_type: "策略", invest_plan_id: "方案编号", arbi_type: "方向",
  low_yield: "最低收益", high_yield: "最高收益", low_yield_ratio: "最低收益率", heigh_yield_ratio: "最高收益率",
  annual_yield_ratio: "年化收益率", days_to_expiry: "剩余天数", open_amount: "可开数量", capital: "占用资金",
  total_cost: "总成本", deposit_value: "保证金", deposit_Interest: "保证金利息", total_fee: "手续费",
  first_seen: "首次出现", alive_ms: "存续",
  instance_id: "实例编号", instance_no: "交易实例", investplan_id: "方案编号",
  long_current_amount: "权利仓数量", short_current_amount: "义务仓数量", stock_current_amount: "股票数量",
  long_cost: "权利仓成本", short_cost: "义务仓成本", stock_cost: "股票成本",
  long_market_balance: "权利仓市值", short_market_balance: "义务仓市值", stock_market_balance: "股票市值", total_market_balance: "总市值",
  long_float_profit: "权利仓浮盈", short_float_profit: "义务仓浮盈", stock_float_profit: "股票浮盈", total_float_profit: "浮动盈亏",
  long_realized_profit: "权利仓实现盈亏", short_realized_profit: "义务仓实现盈亏", stock_realized_profit: "股票实现盈亏",
  total_realized_profit: "实现盈亏", uplimit_exercise_profit: "上限行权盈亏", lowlimit_exercise_profit: "下限行权盈亏",
  close_profit: "平仓盈亏",
  total_Delta: "Delta合计", total_Gamma: "Gamma合计", total_Theta: "Theta合计", total_Vega: "Vega合计", total_Rho: "Rho合计",
  stock_code: "代码", stock_name: "名称", market_no: "市场", stock_type: "类别", current_amount: "持仓数量",
  last_price: "最新价", theory_price: "理论价", Delta: "Delta", Gamma: "Gamma", Theta: "Theta", Vega: "Vega", Rho: "Rho",
  hold_Delta: "持仓Delta", hold_Gamma: "持仓Gamma", hold_Theta: "持仓Theta", hold_Vega: "持仓Vega", hold_Rho: "持仓Rho",
  entrust_direction: "买卖", entrust_unit: "数量", contract_name: "合约名称", option_kind: "类型", exercise_price: "行权价",
  multiplier: "乘数", entrust_price: "价格", exercise_date: "到期日", expiration_days: "剩余天数", underlying: "标的",
  instances: "实例数", market_value: "市值",
};
const columnsEn = {
  invest_plan_name: "Plan", invest_plan_type: "Strategy", invest_plan_id: "Plan id", arbi_type: "Side",
  low_yield: "Low yield", high_yield: "High yield", low_yield_ratio: "Low ratio", heigh_yield_ratio: "High ratio",
  annual_yield_ratio: "Annual yield", days_to_expiry: "Days", open_amount: "Open amount", capital: "Capital",
  total_cost: "Total cost", deposit_value: "Deposit", deposit_Interest: "Deposit interest", total_fee: "Fee",
  first_seen: "First seen", alive_ms: "Age",
  instance_id: "Instance id", instance_no: "Instance", investplan_id: "Plan id",
  long_current_amount: "Long qty", short_current_amount: "Short qty", stock_current_amount: "Stock qty",
  long_cost: "Long cost", short_cost: "Short cost", stock_cost: "Stock cost",
  long_market_balance: "Long value", short_market_balance: "Short value", stock_market_balance: "Stock value", total_market_balance: "Market value",
  long_float_profit: "Long float", short_float_profit: "Short float", stock_float_profit: "Stock float", total_float_profit: "Float profit",
  long_realized_profit: "Long realized", short_realized_profit: "Short realized", stock_realized_profit: "Stock realized",
  total_realized_profit: "Realized", uplimit_exercise_profit: "Upper exercise", lowlimit_exercise_profit: "Lower exercise",
  close_profit: "Close profit",
  total_Delta: "Delta", total_Gamma: "Gamma", total_Theta: "Theta", total_Vega: "Vega", total_Rho: "Rho",
  stock_code: "Code", stock_name: "Name", market_no: "Market", stock_type: "Kind", current_amount: "Amount",
  last_price: "Last", theory_price: "Theory", Delta: "Delta", Gamma: "Gamma", Theta: "Theta", Vega: "Vega", Rho: "Rho",
  hold_Delta: "Hold Delta", hold_Gamma: "Hold Gamma", hold_Theta: "Hold Theta", hold_Vega: "Hold Vega", hold_Rho: "Hold Rho",
  entrust_direction: "Side", entrust_unit: "Units", contract_name: "Contract", option_kind: "Type", exercise_price: "Strike",
  multiplier: "Multiplier", entrust_price: "Price", exercise_date: "Expiry", expiration_days: "Days", underlying: "Underlying",
  instances: "Instances", market_value: "Market value",
};

const TEXTS = { zh: { ...zh, col: columnsZh }, en: { ...en, col: columnsEn } };

function stored() {
  try { return localStorage.getItem(KEY); } catch { return null; }
}

let lang = stored() === "en" ? "en" : "zh";

export function getLang() { return lang; }

export function setLang(value) {
  lang = value === "en" ? "en" : "zh";
  try { localStorage.setItem(KEY, lang); } catch { /* private mode: the choice lasts for the page */ }
  document.documentElement.lang = lang === "zh" ? "zh-CN" : "en";
}

// The text of `key` with {name} placeholders filled from `values`.
export function t(key, values) {
  const text = TEXTS[lang][key] ?? TEXTS.zh[key] ?? key;
  if (!values) return text;
  return text.replace(/\{(\w+)\}/g, (_, name) => (values[name] ?? ""));
}

// A column header; the raw field name for a column the dashboard does not know.
export function col(name) { return TEXTS[lang].col[name] ?? name; }

export function strategyName(code) { return t("strategy_" + code); }
