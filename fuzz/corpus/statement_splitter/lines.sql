SELECT a
  FROM t
  WHERE s = 'a;b''c';
SELECT 1; SELECT 2;