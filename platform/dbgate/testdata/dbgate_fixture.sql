-- A small trading database: one underlying with two options, a vertical-spread plan of operator 7
-- with one trade instance, and texts that need escaping.
INSERT INTO v$instance VALUES ('orcl', '10.2.0.1.0');
INSERT INTO qzuserpassword VALUES (5, 'trader', '0123456789ABCDEF0123456789ABCDEF');

INSERT INTO tstockinfo VALUES ('S510050', '1', '510050', '1', 'ETF50');
INSERT INTO tstockinfo VALUES ('O1001', '1', '10001001', '(', 'call 2.5 <A&B>');
INSERT INTO tstockinfo VALUES ('O1002', '1', '10001002', '(', 'call "2.6"');
INSERT INTO tstockinfo VALUES ('O9999', '1', '10009999', ')', 'no property');

INSERT INTO toptionproperty VALUES ('O1001', 'S510050', '01', '1', 2.5, 20270625, 10000);
INSERT INTO toptionproperty VALUES ('O1002', 'S510050', '01', '1', 2.6, 20270625, NULL);

INSERT INTO tcl_investplan VALUES (11, 'plan ''eleven''', '1', '0', 7);
INSERT INTO tcl_investplandetail VALUES (11, '1', '10001001', '1', 1);
INSERT INTO tcl_investplandetail VALUES (11, '1', '10001002', '2', 1);
INSERT INTO tcl_investplandetail VALUES (11, '1', '10009999', '1', 1);
INSERT INTO tcl_investplanparam VALUES (11, NULL, 3.25);

INSERT INTO tcl_tradeinstance VALUES (101, 11, 'INS-101', 7);
INSERT INTO tinstancestock (l_batch_serial_no, vc_inter_code, c_position_flag, l_current_amount, en_buy_balance)
  VALUES (101, 'O1001', '1', 3, 1234.5);
INSERT INTO tinstancestock (l_batch_serial_no, vc_inter_code, c_position_flag, l_current_amount, en_sale_balance)
  VALUES (101, 'O1002', '2', 3, 0.1);
INSERT INTO tinstancestock (l_batch_serial_no, vc_inter_code, c_position_flag, l_current_amount)
  VALUES (101, 'O9999', '1', 1);
