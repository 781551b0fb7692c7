SELECT /* one
two */ x -- rest
FROM t