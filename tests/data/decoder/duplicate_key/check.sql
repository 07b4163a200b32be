SELECT key_sys_id, instance, f1 FROM CDR_DB.cdrFromMSC_temp ORDER BY instance
