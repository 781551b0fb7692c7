SELECT 'open
;
/* open