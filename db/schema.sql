-- Databases of the OMC as the CDR tools use them, for the private server of
-- scripts/omcdb.sh (loaded on every start) and for a new installation.
-- Tables are created only when missing; the three record definitions are
-- sample definitions and are laid anew on every load.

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
