-- Close monitor fixture (loaded after platform/dbgate/schema.sql).
-- Operator 7: instance 11 (vertical: long 2 C2.5, short 2 C2.6), instance 5 (conversion: short C2.5,
-- long P2.5, long 10000 shares); operator 8: instance 9 (one long call). An index option (target
-- type '03') in instance 11 is left out by the target-type filter.
INSERT INTO tstockinfo VALUES ('I510050', '1', '510050', '1', '50ETF');
INSERT INTO tstockinfo VALUES ('IC250', '1', '10000001', ')', '50ETF C 2.5');
INSERT INTO tstockinfo VALUES ('IC260', '1', '10000002', ')', '50ETF C 2.6');
INSERT INTO tstockinfo VALUES ('IP250', '1', '10000003', '(', '50ETF P 2.5');
INSERT INTO tstockinfo VALUES ('IIDX', '1', '10000009', ')', 'index option');

INSERT INTO toptionproperty VALUES ('IC250', 'I510050', '01', '1', 2.5, 20270324, 10000);
INSERT INTO toptionproperty VALUES ('IC260', 'I510050', '01', '1', 2.6, 20270324, 10000);
INSERT INTO toptionproperty VALUES ('IP250', 'I510050', '02', '2', 2.5, 20270324, 10000);
INSERT INTO toptionproperty VALUES ('IIDX', '000300', '03', '1', 4000, 20270324, 100);

INSERT INTO tcl_investplan VALUES (1, 'vertical', '1', '0', 7);
INSERT INTO tcl_investplan VALUES (2, 'conversion', '6', '0', 7);
INSERT INTO tcl_investplan VALUES (3, 'single', '1', '0', 8);

INSERT INTO tcl_investplandetail VALUES (1, '1', '10000001', '1', 1);
INSERT INTO tcl_investplandetail VALUES (1, '1', '10000002', '2', 1);
INSERT INTO tcl_investplandetail VALUES (1, '1', '10000009', '1', 1);
INSERT INTO tcl_investplandetail VALUES (2, '1', '10000001', '2', 1);
INSERT INTO tcl_investplandetail VALUES (2, '1', '10000003', '1', 1);
INSERT INTO tcl_investplandetail VALUES (2, '1', '510050', '1', 10000);
INSERT INTO tcl_investplandetail VALUES (3, '1', '10000001', '1', 1);

INSERT INTO tcl_tradeinstance VALUES (11, 1, 'VS11', 7);
INSERT INTO tcl_tradeinstance VALUES (5, 2, 'CV05', 7);
INSERT INTO tcl_tradeinstance VALUES (9, 3, 'ONE09', 8);

-- l_batch_serial_no, vc_inter_code, c_position_flag, l_current_amount, en_buy_balance, en_sale_balance
INSERT INTO tinstancestock (l_batch_serial_no, vc_inter_code, c_position_flag, l_current_amount, en_buy_balance, en_sale_balance)
VALUES (11, 'IC250', '1', 2, 2400, 0), (11, 'IC260', '2', 2, 0, 1000), (11, 'IIDX', '1', 3, 900, 0),
       (5, 'IC250', '2', 1, 0, 1200), (5, 'IP250', '1', 1, 600, 0), (5, 'I510050', '1', 10000, 25000, 0),
       (9, 'IC250', '1', 10, 12000, 0);
