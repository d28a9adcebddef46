/*
 * Builds the position query as fixed text plus the operator number; LoadPositions reads the
 * columns by name, so the aliases must stay as they are.
 */
#include "risk_index/risk_index_query.h"

// nvl turns a missing multiplier into 1, so a stock leg of 10000 shares weighs 10000. The plan
// detail is an inner join: a position whose code and market are not in its plan's detail is left
// out.
std::string BuildRiskIndexQuery(int operator_no) {
  // Stock legs have no option property: the outer join keeps them, and the target-type filter
  // applies only to rows that have one.
  std::string sql =
      " select J.l_instance_id , J.l_investplan_id, P.vc_investplan_name, J.vc_instance_no,"
      "nvl(G.l_multiplier_unit,1) l_multiplier_unit, P.c_investplan_type,  "
      "\tS.c_market_no, S.vc_report_code, I.vc_inter_code, I.c_position_flag, I.en_begin_invest, "
      "I.en_begin_total_profit, I.l_current_amount, "
      "\tI.l_buy_amount, I.l_sale_amount, I.en_buy_balance,  I.en_sale_balance, I.en_buy_fee, I.en_sale_fee, "
      "I.en_shareout_right, "
      "\tI.l_dividend_right_amount,S.c_stock_type,S.vc_stock_name   "
      "\tfrom tstockinfo S, tinstancestock I left join toptionproperty G on I.vc_inter_code = G.vc_inter_code,"
      "tcl_tradeinstance J , tcl_investplan P,tcl_investplandetail D "
      " where S.vc_inter_code = I.vc_inter_code "
      " and I.l_batch_serial_no = J.l_instance_id "
      "\tand J.l_investplan_id = D.l_investplan_id "
      "\tand S.vc_report_code = D.vc_stock_code "
      "\tand S.c_market_no = D.c_market_no "
      "\tand J.l_Investplan_Id = P.l_investplan_id "
      "\tand (G.vc_inter_code is null or G.vc_target_type in ('01','02')) "
      "\tand J.l_add_operator = ";
  // The number follows "= " directly: 42 ends the query with "= 42 order by J.l_instance_id ".
  sql += std::to_string(operator_no);
  sql += " order by J.l_instance_id ";
  return sql;
}
