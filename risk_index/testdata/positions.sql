-- Positions of operators 7, 8 and 9 for the risk index tests (loaded after platform/dbgate/schema.sql).
-- Operator 7: instance 40 (five legs), 20 (vertical spread), 30 (conversion); operator 8: one call of
-- 10 lots; operator 9: a plan and an instance without positions.
INSERT INTO tstockinfo VALUES ('90000001', '1', '10000001', ')', '50ETF C 3.0');
INSERT INTO tstockinfo VALUES ('90000002', '1', '10000002', ')', '50ETF C 3.1');
INSERT INTO tstockinfo VALUES ('90000003', '1', '10000003', '(', '50ETF P 3.0');
INSERT INTO tstockinfo VALUES ('90000004', '1', '10000004', '(', '50ETF P 3.1');
INSERT INTO tstockinfo VALUES ('90000009', '1', '10000009', ')', 'index option');
INSERT INTO tstockinfo VALUES ('510050', '1', '510050', '1', '50ETF');

INSERT INTO toptionproperty VALUES ('90000001', '510050', '01', '1', 3.0, 20270320, 10000);
INSERT INTO toptionproperty VALUES ('90000002', '510050', '01', '1', 3.1, 20270320, 10000);
INSERT INTO toptionproperty VALUES ('90000003', '510050', '02', '2', 3.0, 20270320, 10000);
INSERT INTO toptionproperty VALUES ('90000004', '510050', '01', '2', 3.1, 20270320, NULL);
INSERT INTO toptionproperty VALUES ('90000009', '000300', '03', '1', 4000, 20270320, 100);

INSERT INTO tcl_investplan VALUES (1, 'vertical', '1', '0', 7);
INSERT INTO tcl_investplan VALUES (2, 'conversion', '6', '0', 7);
INSERT INTO tcl_investplan VALUES (3, 'custom', '4', '0', 7);
INSERT INTO tcl_investplan VALUES (4, 'single', '4', '0', 8);
INSERT INTO tcl_investplan VALUES (5, 'empty', '4', '0', 9);

INSERT INTO tcl_investplandetail VALUES (1, '1', '10000001', '1', 1);
INSERT INTO tcl_investplandetail VALUES (1, '1', '10000002', '2', 1);
INSERT INTO tcl_investplandetail VALUES (1, '1', '10000009', '1', 1);
INSERT INTO tcl_investplandetail VALUES (2, '1', '10000001', '2', 1);
INSERT INTO tcl_investplandetail VALUES (2, '1', '10000003', '1', 1);
INSERT INTO tcl_investplandetail VALUES (2, '1', '510050', '1', 10000);
INSERT INTO tcl_investplandetail VALUES (3, '1', '10000001', '1', 1);
INSERT INTO tcl_investplandetail VALUES (3, '1', '10000002', '1', 1);
INSERT INTO tcl_investplandetail VALUES (3, '1', '10000003', '1', 1);
INSERT INTO tcl_investplandetail VALUES (3, '1', '10000004', '2', 1);
INSERT INTO tcl_investplandetail VALUES (3, '1', '510050', '1', 100);
INSERT INTO tcl_investplandetail VALUES (4, '1', '10000001', '1', 1);

INSERT INTO tcl_tradeinstance VALUES (40, 3, 'SL40', 7);
INSERT INTO tcl_tradeinstance VALUES (20, 1, 'VS20', 7);
INSERT INTO tcl_tradeinstance VALUES (30, 2, 'CV30', 7);
INSERT INTO tcl_tradeinstance VALUES (50, 4, 'ONE50', 8);
INSERT INTO tcl_tradeinstance VALUES (60, 5, 'NONE60', 9);

-- l_batch_serial_no, vc_inter_code, c_position_flag, l_current_amount, l_buy_amount, l_sale_amount,
-- l_dividend_right_amount (the money columns keep their defaults)
INSERT INTO tinstancestock (l_batch_serial_no, vc_inter_code, c_position_flag, l_current_amount, l_dividend_right_amount)
VALUES (40, '90000001', '1', 1, 0), (40, '90000002', '1', 1, 0), (40, '90000003', '1', 1, 0),
       (40, '90000004', '2', 1, 0), (40, '510050', '1', 100, 0),
       (20, '90000001', '1', 2, 0), (20, '90000002', '2', 2, 0), (20, '90000009', '1', 3, 0),
       (30, '90000001', '2', 1, 0), (30, '90000003', '1', 1, 0), (30, '510050', '1', 10000, 500),
       (50, '90000001', '1', 10, 0);
