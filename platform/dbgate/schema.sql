-- Trading database: the tables and columns the plug-in's queries read, plus the logins of dbgate.
-- Valid for SQLite and PostgreSQL. Column types by prefix: l_ integer, vc_ text, c_ character, en_ number.
-- Build a test database:  sqlite3 trade.db < schema.sql   then add logins with dbgate-passwd.

-- Server version; the session compares its first eight characters with the client's version.
CREATE TABLE v$instance (
  instance_name VARCHAR(64) NOT NULL PRIMARY KEY,
  version       VARCHAR(32) NOT NULL
);

-- Credentials of the trading system's database users; l_user_type 5 is the privileged user whose
-- vc_password is the 32-digit cipher text under the plug-in's key.
CREATE TABLE qzuserpassword (
  l_user_type  INTEGER      NOT NULL,
  vc_user_name VARCHAR(32)  NOT NULL,
  vc_password  VARCHAR(64)  NOT NULL,
  PRIMARY KEY (l_user_type, vc_user_name)
);

-- Security master: one row per stock or option by internal code; c_stock_type '1'/'F' stock, '('/')' option.
CREATE TABLE tstockinfo (
  vc_inter_code  VARCHAR(32)  NOT NULL PRIMARY KEY,
  c_market_no    CHAR(1)      NOT NULL,
  vc_report_code VARCHAR(32)  NOT NULL,
  c_stock_type   CHAR(1)      NOT NULL,
  vc_stock_name  VARCHAR(64)  NOT NULL DEFAULT ''
);
CREATE UNIQUE INDEX ix_tstockinfo_market_code ON tstockinfo (c_market_no, vc_report_code);

-- Option properties by internal code; vc_target_type '01'/'02' are stock options, vc_target_code the
-- underlying's internal code, c_warrant_type '1' call '2' put, l_exercise_date YYYYMMDD.
CREATE TABLE toptionproperty (
  vc_inter_code     VARCHAR(32)    NOT NULL PRIMARY KEY,
  vc_target_code    VARCHAR(32)    NOT NULL,
  vc_target_type    VARCHAR(2)     NOT NULL,
  c_warrant_type    CHAR(1)        NOT NULL,
  en_exercise_price NUMERIC(20,6)  NOT NULL,
  l_exercise_date   INTEGER        NOT NULL,
  l_multiplier_unit INTEGER
);
CREATE INDEX ix_toptionproperty_target_type ON toptionproperty (vc_target_type);

-- Investment plans; c_investplan_type is the strategy code ('4' custom plan), c_status '0' active.
CREATE TABLE tcl_investplan (
  l_investplan_id    INTEGER      NOT NULL PRIMARY KEY,
  vc_investplan_name VARCHAR(128) NOT NULL,
  c_investplan_type  CHAR(1)      NOT NULL,
  c_status           CHAR(1)      NOT NULL DEFAULT '0',
  l_add_operator     INTEGER      NOT NULL
);
CREATE INDEX ix_tcl_investplan_operator ON tcl_investplan (l_add_operator, c_investplan_type);

-- The securities (legs) of a plan: direction '1' buy '2' sell, l_entrust_unit units per plan unit.
CREATE TABLE tcl_investplandetail (
  l_investplan_id     INTEGER     NOT NULL,
  c_market_no         CHAR(1)     NOT NULL,
  vc_stock_code       VARCHAR(32) NOT NULL,
  c_entrust_direction CHAR(1)     NOT NULL,
  l_entrust_unit      INTEGER     NOT NULL,
  PRIMARY KEY (l_investplan_id, c_market_no, vc_stock_code, c_entrust_direction)
);
CREATE INDEX ix_tcl_investplandetail_security ON tcl_investplandetail (c_market_no, vc_stock_code);

-- Stock price band of a custom plan; NULL bounds read as 0 and 99999999.99.
CREATE TABLE tcl_investplanparam (
  l_investplan_id     INTEGER       NOT NULL PRIMARY KEY,
  en_low_stock_price  NUMERIC(20,6),
  en_high_stock_price NUMERIC(20,6)
);

-- Trade instances of a plan, opened by an operator.
CREATE TABLE tcl_tradeinstance (
  l_instance_id   INTEGER     NOT NULL PRIMARY KEY,
  l_investplan_id INTEGER     NOT NULL,
  vc_instance_no  VARCHAR(32) NOT NULL,
  l_add_operator  INTEGER     NOT NULL
);
CREATE INDEX ix_tcl_tradeinstance_operator ON tcl_tradeinstance (l_add_operator);
CREATE INDEX ix_tcl_tradeinstance_plan ON tcl_tradeinstance (l_investplan_id);

-- Positions of a trade instance (l_batch_serial_no = l_instance_id) per security and long/short flag
-- (c_position_flag '1' long, '2' short): amounts and the money booked so far.
CREATE TABLE tinstancestock (
  l_batch_serial_no       INTEGER       NOT NULL,
  vc_inter_code           VARCHAR(32)   NOT NULL,
  c_position_flag         CHAR(1)       NOT NULL,
  l_current_amount        INTEGER       NOT NULL DEFAULT 0,
  l_buy_amount            INTEGER       NOT NULL DEFAULT 0,
  l_sale_amount           INTEGER       NOT NULL DEFAULT 0,
  l_dividend_right_amount INTEGER       NOT NULL DEFAULT 0,
  en_begin_invest         NUMERIC(20,6) NOT NULL DEFAULT 0,
  en_begin_total_profit   NUMERIC(20,6) NOT NULL DEFAULT 0,
  en_buy_balance          NUMERIC(20,6) NOT NULL DEFAULT 0,
  en_sale_balance         NUMERIC(20,6) NOT NULL DEFAULT 0,
  en_buy_fee              NUMERIC(20,6) NOT NULL DEFAULT 0,
  en_sale_fee             NUMERIC(20,6) NOT NULL DEFAULT 0,
  en_shareout_right       NUMERIC(20,6) NOT NULL DEFAULT 0,
  PRIMARY KEY (l_batch_serial_no, vc_inter_code, c_position_flag)
);
CREATE INDEX ix_tinstancestock_inter_code ON tinstancestock (vc_inter_code);

-- Logins of dbgate's SQLite backend: salted PBKDF2-HMAC-SHA256 (hex), iterations per row.
-- c_user_role 'P' reads every table; 'L' (limited) reads only v$instance and qzuserpassword.
-- No login can read or change this table through SQL; dbgate-passwd maintains it.
CREATE TABLE dbgate_user (
  vc_user_name     VARCHAR(64)  NOT NULL PRIMARY KEY,
  vc_salt          VARCHAR(64)  NOT NULL,
  l_iterations     INTEGER      NOT NULL,
  vc_password_hash VARCHAR(128) NOT NULL,
  c_user_role      CHAR(1)      NOT NULL DEFAULT 'P'
);
