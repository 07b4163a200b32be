SELECT instance, name0, location FROM CDR_DB.cdrFromMSC_temp ORDER BY instance
