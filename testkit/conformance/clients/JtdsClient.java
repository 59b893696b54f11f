// The conformance suite's jTDS client: a request (JSON, flat) on stdin, what happened on
// stdout, as the other clients give it. Run as a single source file: java -cp jtds.jar THIS.
//   {port, user, password, database, encrypt: "none"|"off"|"on", packetSize, timeoutMs,
//    tdsVersion, language, autocommit, batches}
// Each batch is a string: a SQL batch's text, or one of these (run.py writes them):
//   "\u0001tm begin|commit|rollback"   the connection's transaction (autocommit off)
//   "\u0001reconnect"                  a new connection
//   "\u0001rpc\tTYPE=VALUE...\nSQL"   a prepared statement, with ? for its parameters
//                                     (prepareSQL=2: an RPC of sp_executesql)
import java.io.*;
import java.nio.charset.StandardCharsets;
import java.sql.*;
import java.util.*;

public class JtdsClient {
  // The JSON string that starts at json[at] (its opening quote), unescaped; `end` is set past it.
  static String string(String json, int at, int[] end) {
    int i = at + 1;
    while (json.charAt(i) != '"') i += json.charAt(i) == '\\' ? 2 : 1;
    end[0] = i + 1;
    return unescape(json.substring(at + 1, i));
  }

  // A top-level field's value: a string, a number, true or false; null when absent or null.
  static String field(String json, String name) {
    int at = json.indexOf("\"" + name + "\"");
    if (at < 0) return null;
    at = json.indexOf(':', at) + 1;
    while (Character.isWhitespace(json.charAt(at))) ++at;
    if (json.charAt(at) == '"') return string(json, at, new int[1]);
    int end = at;
    while (end < json.length() && "-0123456789truefalsn".indexOf(json.charAt(end)) >= 0) ++end;
    String v = json.substring(at, end);
    return end > at && !v.equals("null") ? v : null;
  }

  static List<String> batches(String json) {
    List<String> out = new ArrayList<>();
    int at = json.indexOf("\"batches\"");
    if (at < 0) return out;
    at = json.indexOf('[', at) + 1;
    int[] end = new int[1];
    for (;;) {
      while (Character.isWhitespace(json.charAt(at)) || json.charAt(at) == ',') ++at;
      if (json.charAt(at) != '"') return out;
      out.add(string(json, at, end));
      at = end[0];
    }
  }

  static String unescape(String s) {
    StringBuilder b = new StringBuilder();
    for (int i = 0; i < s.length(); ++i) {
      char c = s.charAt(i);
      if (c != '\\') { b.append(c); continue; }
      char n = s.charAt(++i);
      switch (n) {
        case 'n': b.append('\n'); break;
        case 't': b.append('\t'); break;
        case 'u': b.append((char) Integer.parseInt(s.substring(i + 1, i + 5), 16)); i += 4; break;
        default: b.append(n);
      }
    }
    return b.toString();
  }

  static String quote(Object v) {
    if (v == null) return "null";
    if (v instanceof Number) return v.toString();
    StringBuilder b = new StringBuilder("\"");
    for (char c : v.toString().toCharArray()) {
      if (c == '"' || c == '\\') b.append('\\').append(c);
      else if (c < 0x20) b.append(String.format("\\u%04x", (int) c));
      else b.append(c);
    }
    return b.append('"').toString();
  }

  static String error(SQLException e) {
    return "{\"number\": " + e.getErrorCode() + ", \"class\": null, \"state\": null, \"line\": null,"
        + " \"message\": " + quote(e.getMessage()) + "}";
  }

  static Connection connect(String url, String json) throws SQLException {
    Connection cn = DriverManager.getConnection(url, field(json, "user"), field(json, "password"));
    if ("false".equals(field(json, "autocommit"))) cn.setAutoCommit(false);
    return cn;
  }

  // The TDS version jTDS took from LOGINACK, by its constants (Driver.TDS70 and on).
  static String version(Connection cn) {
    try {
      java.lang.reflect.Method m = cn.getClass().getDeclaredMethod("getTdsVersion");
      m.setAccessible(true);
      int v = (Integer) m.invoke(cn);
      return v == 3 ? "7.0" : v == 4 || v == 5 ? "7.1" : v == 6 ? "7.2" : Integer.toString(v);
    } catch (ReflectiveOperationException e) {
      return null;
    }
  }

  static String warnings(SQLWarning w) {
    StringBuilder b = new StringBuilder("[");
    for (; w != null; w = w.getNextWarning())
      b.append(b.length() > 1 ? ", " : "").append("{\"number\": ").append(w.getErrorCode())
          .append(", \"message\": ").append(quote(w.getMessage())).append("}");
    return b.append("]").toString();
  }

  static Object value(Object v) throws SQLException {
    if (v instanceof Clob) return ((Clob) v).getSubString(1, (int) ((Clob) v).length());
    return v;
  }

  // A prepared statement's parameters, "TYPE=VALUE" each ("NULL" for none).
  static void bind(PreparedStatement p, String[] params) throws SQLException {
    for (int k = 1; k < params.length; ++k) {
      String type = params[k].substring(0, params[k].indexOf('='));
      String v = params[k].substring(params[k].indexOf('=') + 1);
      int sqlType = type.equals("int") ? Types.INTEGER : type.equals("bigint") ? Types.BIGINT
          : type.equals("decimal") ? Types.DECIMAL : Types.VARCHAR;
      if (v.equals("NULL")) p.setNull(k, sqlType);
      else if (sqlType == Types.INTEGER) p.setInt(k, Integer.parseInt(v));
      else if (sqlType == Types.BIGINT) p.setLong(k, Long.parseLong(v));
      else if (sqlType == Types.DECIMAL) p.setBigDecimal(k, new java.math.BigDecimal(v));
      else p.setString(k, v);
    }
  }

  public static void main(String[] args) throws Exception {
    String json = new String(System.in.readAllBytes(), StandardCharsets.UTF_8);
    String encrypt = Objects.requireNonNullElse(field(json, "encrypt"), "none");
    String ssl = encrypt.equals("on") ? "require" : encrypt.equals("off") ? "request" : "off";
    String database = field(json, "database");
    String tds = field(json, "tdsVersion");
    String language = field(json, "language");
    String url = "jdbc:jtds:sqlserver://127.0.0.1:" + field(json, "port")
        + (database != null && !database.isEmpty() ? "/" + database : "") + ";ssl=" + ssl
        + ";loginTimeout=10;socketTimeout=40;prepareSQL=2"
        + ";packetSize=" + Objects.requireNonNullElse(field(json, "packetSize"), "4096")
        + (tds != null ? ";TDS=" + (tds.equals("7.1") ? "8.0" : tds) : "")
        + (language != null ? ";language=" + language : "");
    Class.forName("net.sourceforge.jtds.jdbc.Driver");
    StringBuilder out = new StringBuilder("{\"login\": ");
    Connection cn;
    try {
      cn = connect(url, json);
    } catch (SQLException e) {
      System.out.println(out.append("{\"error\": ").append(error(e)).append("}, \"batches\": []}"));
      return;
    }
    out.append("{\"ok\": true, \"product\": ").append(quote(cn.getMetaData().getDatabaseProductName()))
        .append(", \"version\": ").append(quote(version(cn)))
        .append(", \"messages\": ").append(warnings(cn.getWarnings())).append("}, \"batches\": [");
    String timeout = field(json, "timeoutMs");
    boolean firstBatch = true;
    for (String batch : batches(json)) {
      if (batch.equals("\u0001reconnect")) {
        try {
          cn.close();
        } catch (SQLException e) {
          // a connection the server ended
        }
        cn = connect(url, json);
        continue;
      }
      out.append(firstBatch ? "" : ", ").append("{\"rows\": [");
      firstBatch = false;
      String err = "null", count = "null", types = "";
      boolean firstRow = true;
      Statement st = null;
      try {
        boolean rows;
        if (batch.startsWith("\u0001tm ")) {
          if (batch.endsWith("commit")) cn.commit();
          if (batch.endsWith("rollback")) cn.rollback();
          rows = false;
        } else if (batch.startsWith("\u0001rpc")) {
          PreparedStatement p = cn.prepareStatement(batch.substring(batch.indexOf('\n') + 1));
          bind(p, batch.substring(0, batch.indexOf('\n')).split("\t"));
          st = p;
          rows = p.execute();
        } else {
          st = cn.createStatement();
          if (timeout != null) st.setQueryTimeout(Math.max(1, Integer.parseInt(timeout) / 1000));
          rows = st.execute(batch);
        }
        for (; st != null;) {
          if (rows) {
            try (ResultSet rs = st.getResultSet()) {
              int n = rs.getMetaData().getColumnCount();
              if (types.isEmpty()) {
                for (int k = 1; k <= n; ++k)
                  types += (k > 1 ? ", " : "") + quote(rs.getMetaData().getColumnTypeName(k));
                types += " ";
              }
              while (rs.next()) {
                out.append(firstRow ? "[" : ", [");
                firstRow = false;
                for (int k = 1; k <= n; ++k)
                  out.append(k > 1 ? ", " : "").append(quote(value(rs.getObject(k))));
                out.append("]");
              }
            }
          } else {
            int c = st.getUpdateCount();
            if (c == -1) break;
            count = Integer.toString(c);
          }
          rows = st.getMoreResults();
        }
      } catch (SQLException e) {
        err = error(e);
      } finally {
        try {
          if (st != null) st.close();
        } catch (SQLException e) {
          // a connection the server ended
        }
      }
      out.append("], \"rowcount\": ").append(count).append(", \"error\": ").append(err)
          .append(", \"types\": [").append(types.trim()).append("]}");
    }
    try {
      cn.close();
    } catch (SQLException e) {
      // a connection the server ended
    }
    System.out.println(out.append("]}"));
  }
}
