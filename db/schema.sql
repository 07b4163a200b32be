-- Databases of the OMC as the CDR tools use them, for the private server of
-- scripts/omcdb.sh (loaded on every start) and for a new installation.
-- Tables are created only when missing; the three record definitions are
-- sample definitions and are laid anew on every load. The sample rows of
-- the collector's tables (a small configuration: one MSC of the managed
-- switch with version-1 reports, one prepaid system with CSV exports) are
-- added only where their keys are missing, so that a configuration made on
-- the server survives a reload.

CREATE DATABASE IF NOT EXISTS CDR_DB CHARACTER SET latin1;
CREATE DATABASE IF NOT EXISTS OMC_PUB CHARACTER SET latin1;

-- ---------------------------------------------------------------- OMC_PUB

CREATE TABLE IF NOT EXISTS OMC_PUB.sysAlarmLog (
  sysTypeNo INT NOT NULL DEFAULT 0,
  sysNo     INT NOT NULL DEFAULT 0,
  subSysNo  INT NOT NULL DEFAULT 0,
  compCode  INT NOT NULL DEFAULT 0,
  alarmCode INT NOT NULL DEFAULT 0,
  alarmTime DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  KEY (alarmTime)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;


-- The OMC host's status per system: characters 52 and 53 of detailStat are
-- the host's status in two digits; 05 and 07 let the collector poll.
CREATE TABLE IF NOT EXISTS OMC_PUB.sysStat (
  sysTypeNo  INT NOT NULL DEFAULT 0,
  sysNo      INT NOT NULL DEFAULT 0,
  subSysNo   INT NOT NULL DEFAULT 0,
  detailStat VARCHAR(255) NOT NULL DEFAULT '',
  PRIMARY KEY (sysTypeNo, sysNo, subSysNo)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

-- Network elements; the collector polls those of a type that has a CDR
-- source.
CREATE TABLE IF NOT EXISTS OMC_PUB.sysInfo (
  sysTypeNo INT NOT NULL DEFAULT 0,
  sysNo     INT NOT NULL DEFAULT 0,
  subSysNo  INT NOT NULL DEFAULT 0,
  ip        VARCHAR(64) NOT NULL DEFAULT '',
  PRIMARY KEY (sysTypeNo, sysNo, subSysNo)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

-- OMC-wide settings: GenerateCDRFileInterval (15, 30 or 60 minutes between
-- exports), cdr_store_server (not empty: exports are copied to the sending
-- directory), SMLOG_CONTENT_DECODE_FLAG (Yes: short-message texts are
-- decoded), MTSMSCharge (above 0: MT short messages are copied to
-- mt_sms_cdr).
CREATE TABLE IF NOT EXISTS OMC_PUB.omcPubVarConf (
  pubVarName  VARCHAR(64) NOT NULL,
  pubVarValue VARCHAR(255) NOT NULL DEFAULT '',
  PRIMARY KEY (pubVarName)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

-- Who hears of an empty export: a serious alarm (need_alarm) and short
-- messages to up to four comma-separated receivers (need_sms), per element
-- type; sysTypeName names the record tables (cdrFrom<sysTypeName>).
CREATE TABLE IF NOT EXISTS OMC_PUB.cdrNotifyConf (
  sysTypeNo    INT NOT NULL,
  sysTypeName  VARCHAR(32) NOT NULL DEFAULT '',
  need_alarm   INT NOT NULL DEFAULT 0,
  need_sms     INT NOT NULL DEFAULT 0,
  sms_receiver VARCHAR(255) NOT NULL DEFAULT '',
  PRIMARY KEY (sysTypeNo)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

-- Short messages waiting to be sent; send_time stays zero until then.
CREATE TABLE IF NOT EXISTS OMC_PUB.sendSMSList (
  id         INT NOT NULL AUTO_INCREMENT,
  sender     VARCHAR(32) NOT NULL DEFAULT '',
  receiver   VARCHAR(32) NOT NULL DEFAULT '',
  content    VARCHAR(255) NOT NULL DEFAULT '',
  issue_time DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  send_time  DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

-- Roaming subscribers registered for the welcome short message.
CREATE TABLE IF NOT EXISTS OMC_PUB.wsmsRoamer (
  imsi    VARCHAR(64) NOT NULL,
  msisdn  VARCHAR(64) NOT NULL DEFAULT '',
  flag    INT NOT NULL DEFAULT 0,
  logTime DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  PRIMARY KEY (imsi)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

-- MT short-message records of the MSC source for charging: the columns of
-- its hourly tables (definition mscCdrDefine_qmt1).
CREATE TABLE IF NOT EXISTS OMC_PUB.mt_sms_cdr (
  key_sys_id tinyint(2) DEFAULT '0' NOT NULL,
  instance int(4) DEFAULT '0' NOT NULL,
  recordType int(4),
  servedIMSI VARCHAR(16),
  servedMSISDN VARCHAR(20),
  roamingNumber VARCHAR(20),
  callingNumber VARCHAR(20),
  calledNumber VARCHAR(20),
  recordingEntity VARCHAR(20),
  mscIncomingROUTE VARCHAR(20),
  mscOutgoingROUTE VARCHAR(20),
  location TEXT,
  basicService int(4),
  supplService int(4),
  msClassmark VARCHAR(16),
  seizureTime DATETIME DEFAULT '0000-00-00 00:00:00',
  answerTime DATETIME DEFAULT '0000-00-00 00:00:00',
  releaseTime DATETIME DEFAULT '0000-00-00 00:00:00' NOT NULL,
  callDuration int(10),
  tCos int(5),
  ssAction int(4),
  ssParameters VARCHAR(20),
  ssResult int(4),
  causeForTerm int(4),
  radioChanUsed int(4),
  smDeliveryTime DATETIME DEFAULT '0000-00-00 00:00:00',
  serviceCentre VARCHAR(20),
  smsResult int(6),
  messageReference int(4),
  srcCode TEXT,
  PRIMARY KEY (key_sys_id, instance, releaseTime)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

INSERT IGNORE INTO OMC_PUB.sysInfo (sysTypeNo, sysNo, subSysNo, ip) VALUES
 (320, 1, 0, '127.0.0.2'),
 (330, 2, 0, '127.0.0.3');

-- The OMC host of system number 1 (omcSysNo=1) in status 05.
INSERT IGNORE INTO OMC_PUB.sysStat (sysTypeNo, sysNo, subSysNo, detailStat) VALUES
 (0, 1, 0, CONCAT(REPEAT('0', 52), '05'));

INSERT IGNORE INTO OMC_PUB.omcPubVarConf (pubVarName, pubVarValue) VALUES
 ('GenerateCDRFileInterval', '15'),
 ('cdr_store_server', 'localhost'),
 ('SMLOG_CONTENT_DECODE_FLAG', 'No'),
 ('MTSMSCharge', '0');

INSERT IGNORE INTO OMC_PUB.cdrNotifyConf (sysTypeNo, sysTypeName, need_alarm, need_sms, sms_receiver) VALUES
 (320, 'MSC', 1, 1, '8613800138000'),
 (330, 'PPS', 1, 0, '');

-- ---------------------------------------------------------------- CDR_DB
-- Record definitions: one row per field. `type` is the field type code,
-- `optional` 0 makes the column NOT NULL, `width` sizes VARCHAR and int
-- columns, tagN is the tag path of the field in records of tag N (empty
-- when the field is not in such records), and fields with fileOrder > 0
-- are used in ascending fileOrder.

-- MSC records: MO call (tag 0) and MT call (tag 1), with three vendor
-- fields of the MO record in high tags.
DROP TABLE IF EXISTS CDR_DB.mscCdrDefine;
CREATE TABLE CDR_DB.mscCdrDefine (
  fieldName VARCHAR(64) NOT NULL,
  type      TINYINT NOT NULL DEFAULT 0,
  optional  TINYINT NOT NULL DEFAULT 1,
  width     INT NOT NULL DEFAULT 0,
  tag0      VARCHAR(24) NOT NULL DEFAULT '',
  tag1      VARCHAR(24) NOT NULL DEFAULT '',
  fileOrder INT NOT NULL DEFAULT 0,
  PRIMARY KEY (fieldName)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

INSERT INTO CDR_DB.mscCdrDefine (fileOrder, fieldName, type, optional, width, tag0, tag1) VALUES
 ( 1, 'recordType',            1, 1,  4, '0.0',   '1.0'),
 ( 2, 'servedIMSI',           24, 1, 16, '0.1',   '1.1'),
 ( 3, 'servedIMEI',           40, 1, 16, '0.2',   '1.2'),
 ( 4, 'servedMSISDN',          4, 1, 20, '0.3',   '1.3'),
 ( 5, 'callingNumber',         4, 1, 20, '0.4',   '1.4'),
 ( 6, 'calledNumber',          4, 1, 20, '0.5',   ''),
 ( 7, 'translatedNumber',      4, 1, 20, '0.6',   ''),
 ( 8, 'connectedNumber',       4, 1, 20, '0.7',   '1.5'),
 ( 9, 'roamingNumber',         4, 1, 20, '0.8',   ''),
 (10, 'recordingEntity',       4, 1, 20, '0.9',   '1.6'),
 (11, 'mscIncomingROUTE',      5, 1, 20, '0.10',  '1.7'),
 (12, 'mscOutgoingROUTE',      5, 1, 20, '0.11',  '1.8'),
 (13, 'location',              9, 1, 11, '0.12',  '1.9'),
 (14, 'changeOfLocation',     10, 1,  0, '0.13',  '1.10'),
 (15, 'basicService',          6, 1,  4, '0.14',  '1.11'),
 (16, 'transparencyIndicator', 1, 1,  4, '0.15',  '1.12'),
 (17, 'changeOfService',      11, 1,  0, '0.16',  '1.13'),
 (18, 'supplServicesUsed',    12, 1,  0, '0.17',  '1.14'),
 (19, 'aocParameters',        13, 1,  0, '0.18',  '1.15'),
 (20, 'changeOfAOCParms',     14, 1,  0, '0.19',  '1.16'),
 (21, 'msClassmark',          15, 1,  0, '0.20',  '1.17'),
 (22, 'changeOfClassmark',    16, 1,  0, '0.21',  '1.18'),
 (23, 'seizureTime',           3, 1,  0, '0.22',  '1.19'),
 (24, 'answerTime',            3, 1,  0, '0.23',  '1.20'),
 (25, 'releaseTime',           3, 0,  0, '0.24',  '1.21'),
 (26, 'callDuration',         25, 1, 10, '0.25',  '1.22'),
 (27, 'dataVolume',            1, 1, 10, '0.26',  '1.23'),
 (28, 'radioChanRequested',   17, 1,  0, '0.27',  '1.24'),
 (29, 'radioChanUsed',        18, 1,  0, '0.28',  '1.25'),
 (30, 'changeOfRadioChan',    19, 1,  0, '0.29',  '1.26'),
 (31, 'causeForTerm',          1, 1,  4, '0.30',  '1.27'),
 (32, 'diagnostics',           8, 1,  6, '0.31',  '1.28'),
 (33, 'callReference',         2, 1, 16, '0.32',  '1.29'),
 (34, 'sequenceNumber',        1, 1, 10, '0.33',  '1.30'),
 (35, 'additionalChgInfo',    20, 1,  0, '0.34',  '1.31'),
 (36, 'recordExtensions',     22, 1,  0, '0.35',  '1.32'),
 (37, 'gsmSCFAddress',         7, 1, 20, '0.36',  ''),
 (38, 'serviceKey',           25, 1, 10, '0.37',  ''),
 (39, 'networkCallReference', 26, 1, 16, '0.38',  '1.33'),
 (40, 'mSCAddress',            4, 1, 20, '0.39',  '1.34'),
 (41, 'exchangeIdentity',      0, 1, 32, '0.101', ''),
 (42, 'causeDetail',          23, 1,  0, '0.102', ''),
 (43, 'chargedParty',         21, 1,  3, '0.103', ''),
 (44, 'redirectingInfo',      41, 1, 24, '0.104', '');

-- Prepaid records: call (tag 0) and recharge (tag 2).
DROP TABLE IF EXISTS CDR_DB.ppsCdrDefine;
CREATE TABLE CDR_DB.ppsCdrDefine (
  fieldName VARCHAR(64) NOT NULL,
  type      TINYINT NOT NULL DEFAULT 0,
  optional  TINYINT NOT NULL DEFAULT 1,
  width     INT NOT NULL DEFAULT 0,
  tag0      VARCHAR(24) NOT NULL DEFAULT '',
  tag2      VARCHAR(24) NOT NULL DEFAULT '',
  fileOrder INT NOT NULL DEFAULT 0,
  PRIMARY KEY (fieldName)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

INSERT INTO CDR_DB.ppsCdrDefine (fileOrder, fieldName, type, optional, width, tag0, tag2) VALUES
 ( 1, 'recordType',        1, 1,  4, '0.0',  '2.0'),
 ( 2, 'subscriberIMSI',   24, 1, 16, '0.1',  '2.1'),
 ( 3, 'subscriberNumber',  4, 1, 20, '0.2',  '2.2'),
 ( 4, 'otherPartyNumber',  4, 1, 20, '0.3',  ''),
 ( 5, 'callStartTime',     3, 1,  0, '0.4',  ''),
 ( 6, 'releaseTime',       3, 0,  0, '0.5',  '2.3'),
 ( 7, 'chargeDuration',   25, 1, 10, '0.6',  ''),
 ( 8, 'chargeAmount',     25, 1, 10, '0.7',  '2.4'),
 ( 9, 'balanceBefore',    25, 1, 10, '0.8',  '2.5'),
 (10, 'balanceAfter',     25, 1, 10, '0.9',  '2.6'),
 (11, 'serviceType',       1, 1,  4, '0.10', ''),
 (12, 'cellLocation',      9, 1, 11, '0.11', ''),
 (13, 'tariffName',        0, 1, 32, '0.12', ''),
 (14, 'voucherSerial',     2, 1, 20, '',     '2.7');

-- MSC records of the managed switch for the version-1 report: exactly the
-- report's 27 columns, MO and MT calls (tags 0, 1), MO and MT short
-- messages (tags 6, 7).
DROP TABLE IF EXISTS CDR_DB.mscCdrDefine_qmt1;
CREATE TABLE CDR_DB.mscCdrDefine_qmt1 (
  fieldName VARCHAR(64) NOT NULL,
  type      TINYINT NOT NULL DEFAULT 0,
  optional  TINYINT NOT NULL DEFAULT 1,
  width     INT NOT NULL DEFAULT 0,
  tag0      VARCHAR(24) NOT NULL DEFAULT '',
  tag1      VARCHAR(24) NOT NULL DEFAULT '',
  tag6      VARCHAR(24) NOT NULL DEFAULT '',
  tag7      VARCHAR(24) NOT NULL DEFAULT '',
  fileOrder INT NOT NULL DEFAULT 0,
  PRIMARY KEY (fieldName)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

INSERT INTO CDR_DB.mscCdrDefine_qmt1 (fileOrder, fieldName, type, optional, width, tag0, tag1, tag6, tag7) VALUES
 ( 1, 'recordType',        1, 1,  4, '0.0',   '1.0',  '6.0',  '7.0'),
 ( 2, 'servedIMSI',       24, 1, 16, '0.1',   '1.1',  '6.1',  '7.2'),
 ( 3, 'servedMSISDN',      4, 1, 20, '0.3',   '1.3',  '6.3',  '7.4'),
 ( 4, 'roamingNumber',     4, 1, 20, '0.8',   '',     '',     ''),
 ( 5, 'callingNumber',     4, 1, 20, '0.4',   '1.4',  '',     ''),
 ( 6, 'calledNumber',      4, 1, 20, '0.5',   '',     '6.12', ''),
 ( 7, 'recordingEntity',   4, 1, 20, '0.9',   '1.6',  '6.6',  '7.6'),
 ( 8, 'mscIncomingROUTE',  5, 1, 20, '0.10',  '1.7',  '',     ''),
 ( 9, 'mscOutgoingROUTE',  5, 1, 20, '0.11',  '1.8',  '',     ''),
 (10, 'location',          9, 1, 11, '0.12',  '1.9',  '6.7',  '7.7'),
 (11, 'basicService',      6, 1,  4, '0.14',  '1.11', '',     ''),
 (12, 'supplService',      1, 1,  4, '0.17.0.1', '1.14.0.1', '', ''),
 (13, 'msClassmark',       2, 1, 16, '0.20',  '1.17', '6.4',  '7.5'),
 (14, 'seizureTime',       3, 1,  0, '0.22',  '1.19', '',     ''),
 (15, 'answerTime',        3, 1,  0, '0.23',  '1.20', '',     ''),
 (16, 'releaseTime',       3, 0,  0, '0.24',  '1.21', '6.9',  '7.8'),
 (17, 'callDuration',      1, 1, 10, '0.25',  '1.22', '',     ''),
 (18, 'tCos',             25, 1,  5, '0.105', '1.105', '',    ''),
 (19, 'ssAction',          1, 1,  4, '0.17.0.2', '1.14.0.2', '', ''),
 (20, 'ssParameters',      2, 1, 20, '0.17.0.3', '1.14.0.3', '', ''),
 (21, 'ssResult',          1, 1,  4, '0.17.0.4', '1.14.0.4', '', ''),
 (22, 'causeForTerm',      1, 1,  4, '0.30',  '1.27', '',     ''),
 (23, 'radioChanUsed',     1, 1,  4, '0.28',  '1.25', '',     ''),
 (24, 'smDeliveryTime',    3, 1,  0, '',      '',     '6.9',  '7.8'),
 (25, 'serviceCentre',     4, 1, 20, '',      '',     '6.5',  '7.1'),
 (26, 'smsResult',         8, 1,  6, '',      '',     '6.10', '7.9'),
 (27, 'messageReference', 25, 1,  4, '',      '',     '6.8',  '');

-- ---------------------------------------------------------------- collector

-- CDR sources: the ring buffer of records on every element of type
-- sysTypeNo (data OID followed by the record's index; head and tail
-- pointer OIDs), read through the element's SNMP port into the hourly
-- tables <recordTable>_00 to _23 under the definition defineTable, and
-- exported into csvPath (an absolute folder the database server may write).
-- version 1 with type 320 exports the version-1 report. One source per
-- definition table is used; rows with isEnable 0 are not.
CREATE TABLE IF NOT EXISTS CDR_DB.cdrSource (
  sysTypeNo   INT NOT NULL,
  recordTable VARCHAR(255) NOT NULL,
  defineTable VARCHAR(255) NOT NULL DEFAULT '',
  oid         VARCHAR(255) NOT NULL DEFAULT '',
  headOid     VARCHAR(255) NOT NULL DEFAULT '',
  tailOid     VARCHAR(255) NOT NULL DEFAULT '',
  bufSize     INT NOT NULL DEFAULT 0,
  port        INT NOT NULL DEFAULT 4957,
  csvPath     VARCHAR(255) NOT NULL DEFAULT '',
  backupMax   INT NOT NULL DEFAULT 0,
  version     INT NOT NULL DEFAULT 0,
  isEnable    TINYINT NOT NULL DEFAULT 1,
  PRIMARY KEY (sysTypeNo, recordTable)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

-- Settings of the collector: sending_directory, the folder exports are
-- copied to.
CREATE TABLE IF NOT EXISTS CDR_DB.cdrPubVarConf (
  pubVarName  VARCHAR(64) NOT NULL,
  pubVarValue VARCHAR(255) NOT NULL DEFAULT '',
  PRIMARY KEY (pubVarName)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

-- Exports whose rows are marked exported while their file may still be
-- beside its name (".<name>.<exportClaim>" in csvPath), or its copy beside
-- its own (".<name>.<copyTag>" in sendingDir): written in the transaction
-- of the mark and removed once both have their names, so that the
-- collector's recovery tells a committed export from one that never
-- committed, whatever the clearing deleted meanwhile, and which copy is
-- owed in which folder (sendingDev and sendingIno: another folder at that
-- path is not it). fileSize is the file's size as written; sendingDir ''
-- when no copy is made, copyTag '' while none is beside its name. A row of
-- an earlier build has NULL there.
CREATE TABLE IF NOT EXISTS CDR_DB.cdrExportClaim (
  exportClaim BIGINT UNSIGNED NOT NULL,
  fileName    VARCHAR(255) NOT NULL DEFAULT '',
  claimTime   DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
  fileSize    BIGINT DEFAULT NULL,
  sendingDir  VARCHAR(255) DEFAULT NULL,
  sendingDev  BIGINT UNSIGNED DEFAULT NULL,
  sendingIno  BIGINT UNSIGNED DEFAULT NULL,
  copyTag     VARCHAR(16) DEFAULT NULL,
  PRIMARY KEY (exportClaim)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

-- The collector's own read position of each element whose tail stays
-- behind it (the element refused the tail written back): written and
-- removed only by the collector that polls the element, and read by a
-- standby when it takes over, so that neither a restart nor a takeover
-- reads records again that may have been exported and cleared since. The
-- collector's first start adds the row 0 0 0 '' (no element has it).
CREATE TABLE IF NOT EXISTS CDR_DB.cdrReadPosition (
  sysTypeNo   INT NOT NULL,
  sysNo       INT NOT NULL,
  subSysNo    INT NOT NULL,
  recordTable VARCHAR(64) NOT NULL,
  ownTail     INT UNSIGNED NOT NULL,
  elemTail    INT UNSIGNED NOT NULL,
  PRIMARY KEY (sysTypeNo, sysNo, subSysNo, recordTable)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

-- Roaming MSC records for the roaming exchange: the columns of the MSC
-- source's hourly tables, and the record's country and network codes.
CREATE TABLE IF NOT EXISTS CDR_DB.cdrFromMSCSend LIKE OMC_PUB.mt_sms_cdr;
ALTER TABLE CDR_DB.cdrFromMSCSend ADD COLUMN IF NOT EXISTS mcc VARCHAR(8), ADD COLUMN IF NOT EXISTS mnc VARCHAR(8);

INSERT IGNORE INTO CDR_DB.cdrSource
 (sysTypeNo, recordTable, defineTable, oid, headOid, tailOid, bufSize, port, csvPath, backupMax, version, isEnable)
VALUES
 (320, 'cdrFromMSC', 'mscCdrDefine_qmt1', '1.3.6.1.4.1.32473.2.3.1.1.3', '1.3.6.1.4.1.32473.2.3.1.1.1',
  '1.3.6.1.4.1.32473.2.3.1.1.2', 5000, 4957, '/usr/local/omc/cdr/msc', 0, 1, 1),
 (330, 'cdrFromPPS', 'ppsCdrDefine', '1.3.6.1.4.1.32473.2.3.2.1.3', '1.3.6.1.4.1.32473.2.3.2.1.1',
  '1.3.6.1.4.1.32473.2.3.2.1.2', 5000, 4957, '/usr/local/omc/cdr/pps', 0, 0, 1);

INSERT IGNORE INTO CDR_DB.cdrPubVarConf (pubVarName, pubVarValue) VALUES
 ('sending_directory', '/usr/local/omc/cdr/sending');
