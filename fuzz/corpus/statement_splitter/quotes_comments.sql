SELECT [a;]]b], `c;`, "d;" -- x;
FROM t /* ; 
 ; */;
;;