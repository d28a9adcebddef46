/*
 * Builds the SQL for an operator's custom plans and for the stock and option legs of one plan. The
 * monitor runs the first once per request and the other two for each plan, reading columns by the
 * names selected here.
 */
#include "custom_monitor/custom_plan_queries.h"

// A null band bound becomes 0 or 99999999.99, which leaves that side open. A plan needs a
// tcl_investplanparam row to appear, as the join is an inner one.
std::string BuildCustomPlanQuery(int32_t operator_no) {
  return "select a.l_investplan_id,a.vc_investplan_name,nvl(b.EN_LOW_STOCK_PRICE,0.000) EN_LOW_STOCK_PRICE , "
         "\t\tnvl(b.En_High_Stock_Price,99999999.99) En_High_Stock_Price \t\tfrom  tcl_investplan a, "
         "tcl_investplanparam b where a.l_investplan_id in  \t\t(select D.l_investplan_id from "
         "tcl_investplandetail D,tstockinfo S where D.c_market_no=S.c_market_no  \t\tand "
         "D.vc_stock_code=S.vc_report_code and S.vc_inter_code in (select vc_inter_code from toptionproperty  "
         "\t    where vc_target_type='01' or vc_target_type='02'))  and a.l_investplan_id = b.l_investplan_id  "
         "\t\tand a.c_investplan_type='4' and a.c_status='0' and a.l_add_operator=" +
         std::to_string(operator_no);
}

// The parentheses matter: without them the 'F' alternative would escape the join and the plan
// filter.
std::string BuildPlanStockLegQuery(int32_t plan_id) {
  return "select S.vc_inter_code,D.vc_stock_code,D.c_market_no,D.c_entrust_direction,D.l_entrust_unit from "
         "tstockinfo S,tcl_investplandetail D where S.c_market_no=D.c_market_no and "
         "S.vc_report_code=D.vc_stock_code and D.l_investplan_id=" +
         std::to_string(plan_id) + " and (S.c_stock_type='1' or S.c_stock_type='F')";
}

// Takes the stock types the stock query leaves out, so no row is loaded as both kinds.
std::string BuildPlanOptionLegQuery(int32_t plan_id) {
  return "select P.vc_target_code,P.c_warrant_type,P.en_exercise_price,P.l_exercise_date,P.l_multiplier_unit,"
         "D.vc_stock_code,D.c_market_no,D.c_entrust_direction,D.l_entrust_unit from toptionproperty "
         "P,tstockinfo S,tcl_investplandetail D where P.vc_inter_code=S.vc_inter_code and "
         "S.c_market_no=D.c_market_no and S.vc_report_code=D.vc_stock_code and D.l_investplan_id=" +
         std::to_string(plan_id) + " and (S.c_stock_type<>'1' and S.c_stock_type<>'F')";
}
