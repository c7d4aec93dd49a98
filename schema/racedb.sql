-- Race database of the timing system, as the station uses it. The result
-- programs own tournaments, classes, entries and relay teams; the station reads
-- them and writes chip data, start times, minimum laps and lap records.
-- Text columns are Shift-JIS. The server runs with lower_case_table_names=1,
-- so CS_MASTER and cs_master name the same table.
-- Indexes keep every statement the station issues an index lookup for a
-- 40,000-runner race.

CREATE TABLE IF NOT EXISTS execinfo (
  num   INT NOT NULL,
  tcode VARCHAR(9),
  upd   INT,
  PRIMARY KEY (num)
) ENGINE=InnoDB DEFAULT CHARSET=sjis;

CREATE TABLE IF NOT EXISTS tiki (
  tcode   VARCHAR(9) NOT NULL,
  TIKIMEI VARCHAR(100),
  SYUMOKU INT,
  MIDNUM  INT,
  PRIMARY KEY (tcode)
) ENGINE=InnoDB DEFAULT CHARSET=sjis;

CREATE TABLE IF NOT EXISTS CS_MAIN (
  tcode VARCHAR(9) NOT NULL,
  CCODE INT NOT NULL,
  PRIMARY KEY (tcode, CCODE)
) ENGINE=InnoDB DEFAULT CHARSET=sjis;

CREATE TABLE IF NOT EXISTS CS_MASTER (
  CCODE  INT NOT NULL,
  CNAME  VARCHAR(60),
  MINLAP VARCHAR(8),
  PRIMARY KEY (CCODE),
  KEY cs_master_name (CNAME)
) ENGINE=InnoDB DEFAULT CHARSET=sjis;

CREATE TABLE IF NOT EXISTS env (
  tcode   VARCHAR(9) NOT NULL,
  `class` INT NOT NULL,
  `rank`  INT,
  lapn    INT,
  relayn  INT,
  `1lapn` INT,
  PRIMARY KEY (tcode, `class`)
) ENGINE=InnoDB DEFAULT CHARSET=sjis;

CREATE TABLE IF NOT EXISTS result (
  tcode       VARCHAR(9) NOT NULL,
  zek         VARCHAR(10) NOT NULL,
  class1      INT,
  startedtime VARCHAR(13),
  status      VARCHAR(2),
  midtime1    VARCHAR(13),
  midtime2    VARCHAR(13),
  midtime3    VARCHAR(13),
  midtime4    VARCHAR(13),
  midtime5    VARCHAR(13),
  runtime     VARCHAR(13),
  FINISHTIME  VARCHAR(13),
  PRIMARY KEY (tcode, zek)
) ENGINE=InnoDB DEFAULT CHARSET=sjis;

CREATE TABLE IF NOT EXISTS relaymember (
  tcode       VARCHAR(9) NOT NULL,
  zek         VARCHAR(10) NOT NULL,
  num         INT NOT NULL,
  tmrzek      VARCHAR(10),
  startedtime VARCHAR(13),
  class1      INT,
  FINISHTIME  VARCHAR(13),
  runtime     VARCHAR(13),
  PRIMARY KEY (tcode, zek, num),
  KEY relaymember_tmrzek (tcode, tmrzek, num)
) ENGINE=InnoDB DEFAULT CHARSET=sjis;

-- Chip assignments hold for every tournament; the station keys them by chip.
CREATE TABLE IF NOT EXISTS tagid_zek (
  id      INT NOT NULL,
  zek     VARCHAR(10),
  tagname VARCHAR(20),
  tagcode INT,
  num     INT,
  bunrui  INT,
  KEY tagid_zek_id (id),
  KEY tagid_zek_zek (zek, num)
) ENGINE=InnoDB DEFAULT CHARSET=sjis;

-- Two start signals may share a time of day, so the key is not unique.
CREATE TABLE IF NOT EXISTS tag_st (
  tcode  VARCHAR(9) NOT NULL,
  `time` VARCHAR(13) NOT NULL,
  zek    VARCHAR(10),
  KEY tag_st_time (tcode, `time`)
) ENGINE=InnoDB DEFAULT CHARSET=sjis;

CREATE TABLE IF NOT EXISTS tag (
  tcode  VARCHAR(9) NOT NULL,
  id     INT NOT NULL,
  sec    INT,
  flg    VARCHAR(1),
  st     INT,
  pwstat VARCHAR(4),
  KEY tag_open (tcode, id, st, flg)
) ENGINE=InnoDB DEFAULT CHARSET=sjis;

CREATE TABLE IF NOT EXISTS tag_data (
  tcode  VARCHAR(9) NOT NULL,
  id     INT NOT NULL,
  st     INT,
  ft     INT,
  rt     INT,
  status INT,
  KEY tag_data_id (tcode, id)
) ENGINE=InnoDB DEFAULT CHARSET=sjis;

CREATE TABLE IF NOT EXISTS tag_rec (
  tcode     VARCHAR(9) NOT NULL,
  zek       VARCHAR(10) NOT NULL,
  term      VARCHAR(2) NOT NULL,
  `time`    VARCHAR(13),
  `count`   INT,
  use_cross INT,
  use_out   INT,
  KEY tag_rec_count (tcode, zek, term, `count`),
  KEY tag_rec_time (tcode, zek, term, `time`),
  KEY tag_rec_list (tcode, `time`)
) ENGINE=InnoDB DEFAULT CHARSET=sjis;
