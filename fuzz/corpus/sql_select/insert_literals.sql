INSERT INTO [DumpT] ([id],[title],[note],[picture]) VALUES (7,'Entry 12 o''clock','A note, kept.',TOBLOB ('3q2+7wABAgP/',MIME64));
INSERT INTO t VALUES (NULL, 99999999999999999999, -1, (2), TOBLOB('QUJD', HEX), :p);
INSERT INTO t (a) VALUES (1 'x');
