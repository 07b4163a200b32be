DROP TABLE IF EXISTS CDR_DB.ppsCdrDefine;
CREATE TABLE CDR_DB.ppsCdrDefine (fieldName VARCHAR(200) NOT NULL, type INT NOT NULL DEFAULT 0, optional INT NOT NULL DEFAULT 1, width INT NOT NULL DEFAULT 0, tag0 VARCHAR(200) NOT NULL DEFAULT '', tag2 VARCHAR(200) NOT NULL DEFAULT '', fileOrder INT NOT NULL DEFAULT 0) DEFAULT CHARSET=latin1;
INSERT INTO CDR_DB.ppsCdrDefine (fieldName,type,optional,width,fileOrder,tag0,tag2) VALUES ('recordType',1,1,4,1,'0.0','2.0');
INSERT INTO CDR_DB.ppsCdrDefine (fieldName,type,optional,width,fileOrder,tag0,tag2) VALUES ('subscriberNumber',4,1,20,2,'0.2','2.2');
INSERT INTO CDR_DB.ppsCdrDefine (fieldName,type,optional,width,fileOrder,tag0,tag2) VALUES ('releaseTime',3,0,0,3,'0.5','2.3');
INSERT INTO CDR_DB.ppsCdrDefine (fieldName,type,optional,width,fileOrder,tag0,tag2) VALUES ('chargeAmount',25,1,10,4,'0.7','2.4');
