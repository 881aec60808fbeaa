// The two canvas templates, written into the canvases folder at start-up. Agents copy
// one, replace its sample content and open the copy; the program itself reads only the
// title element (through the title rule of canvas_save). Both pages are self-contained:
// no outside scripts, styles, fonts or images. They share the palette and the component
// styles, written out in each page.

#include <string>
#include <string_view>

#include "canvas/canvas.hpp"

namespace korvane {

namespace {

// The palette as custom properties and the component classes of both templates.
constexpr std::string_view kComponentStyles = R"page(:root{
  --ground:#F7F9FB;--card:#FFFFFF;--ink:#14202C;--ink-2:#4A5D70;--ink-3:#7C8DA0;
  --line:#DFE6ED;--line-2:#EDF1F5;--accent:#23508F;--accent-soft:#EAF0F9;
  --flag:#9A6410;--flag-soft:#FBF3E4;--good:#1C6E4C;--bad:#A93A33;
  --shadow:0 1px 2px rgba(20,32,44,.06),0 6px 18px rgba(20,32,44,.06);
  --sans:system-ui,-apple-system,"Segoe UI","Hiragino Sans","Hiragino Kaku Gothic ProN","Noto Sans CJK JP","Noto Sans JP","Yu Gothic UI",Meiryo,sans-serif;
  --mono:ui-monospace,SFMono-Regular,Menlo,Consolas,"Liberation Mono",monospace;
}
*{box-sizing:border-box}
html,body{margin:0;padding:0}
body{background:var(--ground);color:var(--ink);font-family:var(--sans);font-size:16px;line-height:1.6;-webkit-font-smoothing:antialiased;font-feature-settings:"palt"}
svg.i{width:1em;height:1em;vertical-align:-.125em;flex:none}

/* 見出し */
.eyebrow{display:flex;align-items:center;gap:.5em;margin:0 0 .6rem;color:var(--accent);font-size:.8rem;font-weight:700;letter-spacing:.12em}
.eyebrow::before{content:"";width:1.6em;height:2px;background:currentColor}
h1,h2,h3{margin:0;font-weight:800;letter-spacing:.01em;line-height:1.3}
h2{font-size:clamp(1.6rem,3.2vw,2.4rem);margin-bottom:.5rem}
h2 em,h1 em{font-style:normal;color:var(--accent)}
.lede{margin:0 0 1.6rem;max-width:52em;color:var(--ink-2);font-size:1.05rem}

/* 段組み */
.cols{display:grid;gap:1.2rem}
.cols.c2{grid-template-columns:1fr 1fr}
.cols.c3{grid-template-columns:repeat(3,1fr)}
.cols.c-53{grid-template-columns:5fr 4fr}
@media (max-width:820px){.cols.c2,.cols.c3,.cols.c-53{grid-template-columns:1fr}}

/* カード */
.panel{background:var(--card);border:1px solid var(--line);border-radius:12px;box-shadow:var(--shadow);padding:1.1rem 1.25rem;min-width:0}
.panel h3{display:flex;align-items:center;gap:.45em;margin:0 0 .7rem;font-size:1rem;color:var(--ink)}
.panel h3 svg{color:var(--accent)}
.panel p{margin:.3rem 0;color:var(--ink-2)}
.panel ul{margin:.2rem 0;padding-left:1.2em;color:var(--ink-2)}
.panel li{margin:.25rem 0}
.panel.flag{background:var(--flag-soft);border-color:#EFDDBB}
.panel.flag h3,.panel.flag h3 svg{color:var(--flag)}

/* 表 */
.tw{overflow-x:auto;background:var(--card);border:1px solid var(--line);border-radius:12px;box-shadow:var(--shadow)}
.tw table{width:100%;border-collapse:collapse;font-size:.92rem;white-space:nowrap}
.tw th,.tw td{padding:.6rem .9rem;text-align:left;border-bottom:1px solid var(--line-2)}
.tw th{background:var(--line-2);color:var(--ink-2);font-size:.78rem;font-weight:700;letter-spacing:.04em}
.tw tr:last-child td{border-bottom:0}
.tw .n{text-align:right;font-family:var(--mono);font-variant-numeric:tabular-nums}
.tw tr.hi td{background:var(--accent-soft);font-weight:700}
.sub{color:var(--ink-3);font-size:.85em}
.pos{color:var(--good);font-weight:700}
.neg{color:var(--bad);font-weight:700}

/* 数字タイル */
.stats{display:grid;grid-template-columns:repeat(auto-fit,minmax(170px,1fr));gap:1rem;margin-bottom:1.2rem}
.stat{background:var(--card);border:1px solid var(--line);border-radius:12px;box-shadow:var(--shadow);padding:1rem 1.1rem}
.stat .k{color:var(--ink-3);font-size:.8rem;font-weight:700;letter-spacing:.04em}
.stat .v{margin:.15rem 0;font-size:2.6rem;font-weight:800;line-height:1.1;font-variant-numeric:tabular-nums}
.stat .v.a{color:var(--accent)}
.stat .v.g{color:var(--good)}
.stat .v.b{color:var(--bad)}
.stat .u{margin-left:.15em;font-size:1rem;font-weight:700;color:var(--ink-2)}
.stat .n{color:var(--ink-2);font-size:.82rem}

/* フェーズ帯 */
.road{display:flex;gap:4px;margin:0 0 1.4rem}
.road .ph{flex:1;position:relative;padding:.7rem .9rem .7rem 1.4rem;background:var(--line-2);color:var(--ink-3);font-size:.85rem;font-weight:700;clip-path:polygon(0 0,calc(100% - 12px) 0,100% 50%,calc(100% - 12px) 100%,0 100%,12px 50%)}
.road .ph:first-child{clip-path:polygon(0 0,calc(100% - 12px) 0,100% 50%,calc(100% - 12px) 100%,0 100%);padding-left:1rem}
.road .ph small{display:block;font-weight:400;font-size:.75rem}
.road .ph.done{background:var(--accent-soft);color:var(--accent)}
.road .ph.now{background:var(--accent);color:#fff}

/* 手順 */
.flow{display:flex;align-items:stretch;gap:.6rem;flex-wrap:wrap;margin-bottom:1.2rem}
.flow .step{flex:1;min-width:150px;background:var(--card);border:1px solid var(--line);border-radius:12px;padding:.8rem 1rem;box-shadow:var(--shadow)}
.flow .step b{display:block;font-size:.95rem}
.flow .step span{color:var(--ink-2);font-size:.82rem}
.flow .step.done{background:var(--line-2);box-shadow:none;color:var(--ink-3)}
.flow .step.now{border:2px solid var(--accent);background:var(--accent-soft)}
.flow .arw{display:flex;align-items:center;color:var(--ink-3)}

/* 決めること */
.dec{display:flex;flex-direction:column;gap:.6rem}
.dec .row{display:grid;grid-template-columns:3rem 1fr auto;align-items:center;gap:1rem;background:var(--card);border:1px solid var(--line);border-left:4px solid var(--flag);border-radius:10px;padding:.8rem 1rem;box-shadow:var(--shadow)}
.dec .id{font-family:var(--mono);font-weight:700;color:var(--flag)}
.dec .q{font-weight:700}
.dec .q .sub{display:block;font-weight:400}
.dec .who{color:var(--ink-2);font-size:.85rem;white-space:nowrap}

/* 下部の帯 */
.bar{display:flex;align-items:baseline;gap:1rem;margin-top:1.4rem;padding:.8rem 1.1rem;background:var(--flag-soft);border-radius:10px;border:1px solid #EFDDBB}
.bar .lab{flex:none;color:var(--flag);font-size:.78rem;font-weight:800;letter-spacing:.08em}
.bar .txt{font-weight:700}
.bar.acc{background:var(--accent-soft);border-color:#CFDCEF}
.bar.acc .lab{color:var(--accent)}

/* ラベル */
.tag{display:inline-block;padding:.1em .6em;border-radius:999px;font-size:.75rem;font-weight:700;line-height:1.6;border:1px solid transparent}
.tag.keep{background:#E6F2EC;color:var(--good);border-color:#C7E2D4}
.tag.drop{background:#F8E9E8;color:var(--bad);border-color:#EDCFCC}
.tag.other{background:var(--line-2);color:var(--ink-2);border-color:var(--line)})page";

// The slide deck: eight slides, keyboard and button navigation, the slide in the hash.
constexpr std::string_view kSlidesBeforeStyles = R"page(<!doctype html>
<html lang="ja">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1">
<title>キャンバス テンプレート（スライド型）</title>
<!--
korvane キャンバス テンプレート（スライド型 / ライト固定 / 自己完結）

エージェントへ: このファイルは雛形です。直接編集せず、コピーしてから中身を実データに置き換え、コピーの方を開いてください。
ユーザーが詳しい説明や「1枚ずつ」のスライドを求めたときに使います。それ以外は 1枚型 _template_1page.html が既定です。

■ デザインの決まり
- 1スライド = 1画面。各スライドはビューポートの高さ以上を使い、縦スクロールさせない。収まらない内容は次のスライドに分ける。
- 第一階層に置くのは「大きな数字」「状態の色」「一行の結論」だけ。根拠・内訳・細部は panel と注記（sub, n）に入れる。
- 外部参照は禁止: スクリプト、スタイルシート、フォント、画像を外から読み込まない。フォントはシステムフォント、アイコンは currentColor で描くインライン SVG。
- 絵文字は使わない。
- 配色はライト固定。色は下の CSS 変数だけを使う。--flag / --flag-soft は「確認・判断が要る点」、--good / --bad は良し悪し、--accent は強調。

■ 部品（クラス）
- 見出し: eyebrow（小見出し）、h2（そのスライドの結論）、lede（補足の一文）。h2 の中の em はアクセント色。
- 段組み: cols に c2（2列）/ c3（3列）/ c-53（5:4 の2列）。820px 未満では1列になる。
- panel: 白いカード。見出しは h3。flag を足すと要確認の色。
- tw: 横スクロールする table の包み。セルの n = 右寄せの数値、行の hi = 強調行、sub = 補助テキスト、pos / neg = 良・悪の色の値。
- stats > stat: 数字タイル。k = ラベル、v = 値（a / g / b でアクセント・良・悪の色）、u = 単位、n = 注記。
- road > ph: フェーズ帯。done = 完了、now = 現在地。
- flow > step: 手順。now = 今ここ、done = 済み。step の間に arw（矢印）を置く。
- dec > row: 決めることの行。id = 番号、q = 問い、who = 決める人・期限。
- bar: スライド下部の帯。lab = ラベル、txt = 本文。acc を足すとアクセント色（既定は要確認の色）。
- tag: 短いラベル。keep = 残す、drop = やめる、other = その他。

■ スライドの増減
- section.slide を増やしたり減らしたりしたら、下のスクリプトの names 配列も同じ順番で増減する（左下の現在地表示に使う）。
- 最初のスライドだけ class="slide title-slide on" にする。
- 操作: → / PageDown / Space で次、← / PageUp で前、Home で最初、End で最後。URL の #3 のような番号で開くスライドを選べる。

■ 置き換え
- 「サンプル」「指標A」「00」「◯◯」などのプレースホルダーはすべて実データに置き換え、ひとつも残さない。
-->
<style>
)page";
constexpr std::string_view kSlidesAfterStyles = R"page(
</style>
<style>
/* スライド */
.slide{display:none;min-height:100vh;padding:clamp(2.2rem,5vh,4rem) clamp(1.5rem,6vw,6rem) 5.5rem;flex-direction:column;justify-content:center}
.slide.on{display:flex}
.slide > *{width:100%;max-width:1180px;margin-left:auto;margin-right:auto}
.title-slide{background:linear-gradient(160deg,var(--card) 0%,var(--ground) 55%,var(--accent-soft) 100%)}
.title-slide h1{font-size:clamp(2.2rem,5vw,3.6rem);margin:.2rem auto .8rem}
.title-slide .lede{font-size:1.2rem}
.meta{display:flex;flex-wrap:wrap;gap:.6rem 1.6rem;color:var(--ink-3);font-size:.9rem}
.meta span{display:inline-flex;align-items:center;gap:.4em}
.check{list-style:none;margin:0;padding:0}
.check li{display:flex;gap:.6em;align-items:flex-start;padding:.45rem 0;border-bottom:1px solid var(--line-2);color:var(--ink)}
.check li:last-child{border-bottom:0}
.check li svg{margin-top:.3em;color:var(--accent)}

/* 進捗・目次・ナビ */
#rail{position:fixed;top:0;left:0;height:4px;width:0;background:var(--accent);transition:width .25s ease;z-index:10}
.tocbar{position:fixed;left:1.2rem;bottom:1rem;color:var(--ink-3);font-size:.82rem;font-weight:700;letter-spacing:.04em;z-index:10}
.nav{position:fixed;right:1.2rem;bottom:.9rem;display:flex;align-items:center;gap:.5rem;z-index:10}
.nav button{display:inline-flex;align-items:center;justify-content:center;width:2.3rem;height:2.3rem;border-radius:50%;border:1px solid var(--line);background:var(--card);color:var(--ink-2);cursor:pointer;box-shadow:var(--shadow);font:inherit}
.nav button:hover{color:var(--accent);border-color:var(--accent)}
.nav .count{min-width:4.2em;text-align:center;color:var(--ink-2);font-family:var(--mono);font-size:.85rem}

@media print{
  .slide{display:flex !important;break-after:page;page-break-after:always}
  .nav,.tocbar,#rail{display:none !important}
}
</style>
</head>
<body>
<div id="rail"></div>
<div id="deck">

<!-- 1 表紙 -->
<section class="slide title-slide on">
  <p class="eyebrow">サンプル プロジェクト / 報告</p>
  <h1>◯◯の現状と、<em>次に決めること</em></h1>
  <p class="lede">一行の結論をここに書く。例: 指標Aは目標に届いたが、◯◯の判断が残っている。</p>
  <div class="meta">
    <span><svg class="i" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><rect x="3" y="4" width="18" height="17" rx="2"/><path d="M3 9h18M8 2v4M16 2v4"/></svg>2000-00-00</span>
    <span><svg class="i" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="8" r="4"/><path d="M4 21c1.5-4 4.5-6 8-6s6.5 2 8 6"/></svg>作成: ◯◯</span>
    <span><svg class="i" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M4 4h16v12H8l-4 4z"/></svg>対象: サンプル</span>
  </div>
</section>

<!-- 2 今日話すこと -->
<section class="slide">
  <p class="eyebrow">今日話すこと</p>
  <h2>話すのは<em>3点</em>、決めるのは2点</h2>
  <p class="lede">最後のスライドまでに、決めることの材料をそろえる。</p>
  <div class="cols c-53">
    <div class="tw">
      <table>
        <thead><tr><th>#</th><th>テーマ</th><th>見るもの</th><th class="n">時間</th></tr></thead>
        <tbody>
          <tr><td>1</td><td>現在地</td><td class="sub">ロードマップ上の位置</td><td class="n">00分</td></tr>
          <tr><td>2</td><td>数字</td><td class="sub">指標A・指標Bの推移</td><td class="n">00分</td></tr>
          <tr class="hi"><td>3</td><td>決めること</td><td class="sub">◯◯の方針</td><td class="n">00分</td></tr>
        </tbody>
      </table>
    </div>
    <div class="panel">
      <h3><svg class="i" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M9 11l3 3 8-8"/><path d="M20 12v7a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h9"/></svg>事前に確認すること</h3>
      <ul class="check">
        <li><svg class="i" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.5" stroke-linecap="round" stroke-linejoin="round"><path d="M5 12l5 5 9-10"/></svg>サンプルの前提がそろっている</li>
        <li><svg class="i" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.5" stroke-linecap="round" stroke-linejoin="round"><path d="M5 12l5 5 9-10"/></svg>指標Aの定義を共有している</li>
        <li><svg class="i" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.5" stroke-linecap="round" stroke-linejoin="round"><path d="M5 12l5 5 9-10"/></svg>◯◯の担当が出席している</li>
      </ul>
    </div>
  </div>
</section>

<!-- 3 ロードマップと現在地 -->
<section class="slide">
  <p class="eyebrow">ロードマップと現在地</p>
  <h2>いまは<em>フェーズ3</em>の途中</h2>
  <p class="lede">完了したフェーズと、現在地で起きていることを並べる。</p>
  <div class="road">
    <div class="ph done">1. 調査<small>完了</small></div>
    <div class="ph done">2. 設計<small>完了</small></div>
    <div class="ph now">3. 実装<small>現在地</small></div>
    <div class="ph">4. 検証<small>00月</small></div>
    <div class="ph">5. 展開<small>00月</small></div>
  </div>
  <div class="cols c3">
    <div class="panel">
      <h3><svg class="i" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M5 12l5 5 9-10"/></svg>できたこと</h3>
      <ul><li>サンプルの成果その1</li><li>サンプルの成果その2</li></ul>
    </div>
    <div class="panel">
      <h3><svg class="i" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="9"/><path d="M12 7v5l3 2"/></svg>進めていること</h3>
      <ul><li>◯◯の実装（進捗 00%）</li><li>指標Aの計測の自動化</li></ul>
    </div>
    <div class="panel flag">
      <h3><svg class="i" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M12 3l10 18H2z"/><path d="M12 10v5M12 18v.01"/></svg>止まっていること</h3>
      <ul><li>◯◯の判断待ち（7枚目で扱う）</li></ul>
    </div>
  </div>
</section>

<!-- 4 データの見方 -->
<section class="slide">
  <p class="eyebrow">データの見方</p>
  <h2>指標Aは<em>目標を超えた</em>、指標Bは未達</h2>
  <p class="lede">大きな数字で結論を、表で内訳を示す。</p>
  <div class="stats">
    <div class="stat"><div class="k">指標A</div><div class="v g">00<span class="u">%</span></div><div class="n">目標 00% / 前回比 +0.0pt</div></div>
    <div class="stat"><div class="k">指標B</div><div class="v b">00<span class="u">件</span></div><div class="n">目標 00件 / あと 00件</div></div>
    <div class="stat"><div class="k">指標C</div><div class="v a">0.0<span class="u">倍</span></div><div class="n">基準値との比</div></div>
    <div class="stat"><div class="k">対象</div><div class="v">000<span class="u">件</span></div><div class="n">サンプル期間の合計</div></div>
  </div>
  <div class="tw">
    <table>
      <thead><tr><th>区分</th><th class="n">指標A</th><th class="n">指標B</th><th class="n">前回比</th><th>メモ</th></tr></thead>
      <tbody>
        <tr><td>サンプル1</td><td class="n">00%</td><td class="n">00</td><td class="n pos">+0.0</td><td class="sub">補足を書く</td></tr>
        <tr class="hi"><td>サンプル2</td><td class="n">00%</td><td class="n">00</td><td class="n neg">-0.0</td><td class="sub">要因は◯◯</td></tr>
        <tr><td>サンプル3</td><td class="n">00%</td><td class="n">00</td><td class="n">±0.0</td><td class="sub">変化なし</td></tr>
      </tbody>
    </table>
  </div>
</section>

<!-- 5 棚卸し -->
<section class="slide">
  <p class="eyebrow">棚卸し</p>
  <h2>00件のうち、<em>残すのは00件</em></h2>
  <p class="lede">分類ごとに、残す・やめる・その他をタグで示す。</p>
  <div class="tw">
    <table>
      <thead><tr><th>項目</th><th>分類</th><th class="n">利用</th><th>判定</th><th>理由</th></tr></thead>
      <tbody>
        <tr><td>サンプル項目1</td><td>◯◯</td><td class="n">000</td><td><span class="tag keep">残す</span></td><td class="sub">よく使われている</td></tr>
        <tr><td>サンプル項目2</td><td>◯◯</td><td class="n">00</td><td><span class="tag keep">残す</span></td><td class="sub">代わりがない</td></tr>
        <tr><td>サンプル項目3</td><td>◯◯</td><td class="n">0</td><td><span class="tag drop">やめる</span></td><td class="sub">00か月使われていない</td></tr>
        <tr><td>サンプル項目4</td><td>◯◯</td><td class="n">00</td><td><span class="tag other">保留</span></td><td class="sub">7枚目で判断</td></tr>
      </tbody>
    </table>
  </div>
  <div class="bar acc"><span class="lab">まとめ</span><span class="txt">やめる項目は00件。影響は◯◯に限られる。</span></div>
</section>

<!-- 6 精度と限界 -->
<section class="slide">
  <p class="eyebrow">精度と限界</p>
  <h2>数字は<em>◯◯の範囲</em>で正しい</h2>
  <p class="lede">この資料で言えること・言えないことを分けて書く。</p>
  <div class="cols c2">
    <div class="panel">
      <h3><svg class="i" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M5 12l5 5 9-10"/></svg>言えること</h3>
      <ul><li>サンプル期間の指標Aは00%（誤差 ±0.0pt）</li><li>◯◯の傾向は3回続けて同じ</li></ul>
    </div>
    <div class="panel flag">
      <h3><svg class="i" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M12 3l10 18H2z"/><path d="M12 10v5M12 18v.01"/></svg>言えないこと・注意</h3>
      <ul><li>◯◯のデータは含まれていない</li><li>件数が少ない区分（00件未満）は参考値</li></ul>
    </div>
  </div>
  <div class="bar"><span class="lab">確認</span><span class="txt">◯◯のデータを足すかどうかは、次回までに決める。</span></div>
</section>

<!-- 7 決めること -->
<section class="slide">
  <p class="eyebrow">決めること</p>
  <h2>今日、<em>2点</em>を決めたい</h2>
  <p class="lede">問いは一行で。選択肢と推奨は下に小さく添える。</p>
  <div class="dec">
    <div class="row"><span class="id">D1</span><span class="q">◯◯をどちらの方針で進めるか<span class="sub">推奨: 案A（理由: サンプル）/ 代案: 案B</span></span><span class="who">◯◯さん・今日</span></div>
    <div class="row"><span class="id">D2</span><span class="q">保留の00件をやめるか<span class="sub">推奨: やめる（影響は◯◯のみ）</span></span><span class="who">◯◯チーム・00/00</span></div>
  </div>
  <div class="bar"><span class="lab">判断材料</span><span class="txt">4枚目の数字と、6枚目の限界を前提にする。</span></div>
</section>

<!-- 8 次アクション -->
<section class="slide">
  <p class="eyebrow">次アクション</p>
  <h2>次は<em>◯◯の検証</em>に進む</h2>
  <p class="lede">手順と担当を並べ、今どこにいるかを示す。</p>
  <div class="flow">
    <div class="step done"><b>1. 方針決定</b><span>今日</span></div>
    <div class="arw"><svg class="i" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M5 12h14M13 6l6 6-6 6"/></svg></div>
    <div class="step now"><b>2. 実装の仕上げ</b><span>◯◯さん・00/00まで</span></div>
    <div class="arw"><svg class="i" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M5 12h14M13 6l6 6-6 6"/></svg></div>
    <div class="step"><b>3. 検証</b><span>◯◯チーム・00/00まで</span></div>
    <div class="arw"><svg class="i" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M5 12h14M13 6l6 6-6 6"/></svg></div>
    <div class="step"><b>4. 報告</b><span>00/00</span></div>
  </div>
  <div class="cols c2">
    <div class="panel">
      <h3><svg class="i" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="8" r="4"/><path d="M4 21c1.5-4 4.5-6 8-6s6.5 2 8 6"/></svg>担当と期限</h3>
      <ul><li>◯◯さん: サンプル作業（00/00）</li><li>◯◯さん: 指標Aの再計測（00/00）</li></ul>
    </div>
    <div class="panel">
      <h3><svg class="i" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="9"/><path d="M12 7v5l3 2"/></svg>次回までに見ること</h3>
      <ul><li>指標Bが00件に届いたか</li><li>◯◯の影響が出ていないか</li></ul>
    </div>
  </div>
</section>

</div>
<div class="tocbar"><span id="tocName"></span></div>
<nav class="nav">
  <button id="prev" type="button" aria-label="前のスライド"><svg class="i" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.5" stroke-linecap="round" stroke-linejoin="round"><path d="M15 5l-7 7 7 7"/></svg></button>
  <span class="count"><span id="cur">1</span> / <span id="tot">8</span></span>
  <button id="next" type="button" aria-label="次のスライド"><svg class="i" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.5" stroke-linecap="round" stroke-linejoin="round"><path d="M9 5l7 7-7 7"/></svg></button>
</nav>
<script>
(function () {
  var slides = Array.prototype.slice.call(document.querySelectorAll('.slide'));
  // スライドを増減したら、names も同じ順番で増減する（左下の現在地表示に使う）。
  var names = ['表紙', '今日話すこと', 'ロードマップと現在地', 'データの見方', '棚卸し', '精度と限界', '決めること', '次アクション'];
  var cur = document.getElementById('cur');
  var tot = document.getElementById('tot');
  var rail = document.getElementById('rail');
  var tocName = document.getElementById('tocName');
  var index = 0;

  function show(n) {
    n = Math.max(0, Math.min(slides.length - 1, n));
    index = n;
    slides.forEach(function (slide, i) { slide.classList.toggle('on', i === n); });
    cur.textContent = String(n + 1);
    rail.style.width = ((n + 1) / slides.length * 100) + '%';
    tocName.textContent = names[n] || '';
    window.scrollTo(0, 0);
    var hash = '#' + (n + 1);
    if (location.hash !== hash) {
      try { location.replace(hash); } catch (e) { /* 表示先によっては書き換えられない */ }
    }
  }

  tot.textContent = String(slides.length);
  document.getElementById('prev').addEventListener('click', function () { this.blur(); show(index - 1); });
  document.getElementById('next').addEventListener('click', function () { this.blur(); show(index + 1); });
  document.addEventListener('keydown', function (e) {
    var k = e.key;
    if (k === 'ArrowRight' || k === 'PageDown' || k === ' ' || k === 'Spacebar') { e.preventDefault(); show(index + 1); }
    else if (k === 'ArrowLeft' || k === 'PageUp') { e.preventDefault(); show(index - 1); }
    else if (k === 'Home') { e.preventDefault(); show(0); }
    else if (k === 'End') { e.preventDefault(); show(slides.length - 1); }
  });

  var wanted = location.hash.slice(1);
  show(/^[0-9]+$/.test(wanted) ? Number(wanted) - 1 : 0);
})();
</script>
</body>
</html>
)page";

// The one-page default: the same components laid out on one screen, no script.
constexpr std::string_view kOnePageBeforeStyles = R"page(<!doctype html>
<html lang="ja">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1">
<title>キャンバス テンプレート（1枚型）</title>
<!--
korvane キャンバス テンプレート（1枚型 / 既定 / 自己完結）

エージェントへ: このファイルは雛形です。直接編集せず、コピーしてから中身を実データに置き換え、コピーの方を開いてください。
これが既定の型です。スライド型 _template.html は、ユーザーが詳しい説明や「1枚ずつ」のスライドを求めたときだけ使います。

■ デザインの決まり
- 1ページ = 1画面。ビューポートの高さ以上を使い、縦スクロールさせない。載せきれない内容は削るか、スライド型に切り替える。
- 第一階層に置くのは「大きな数字」「状態の色」「一行の結論」だけ。根拠・内訳・細部は panel と注記（sub, n）に入れる。
- 外部参照は禁止: スクリプト、スタイルシート、フォント、画像を外から読み込まない。フォントはシステムフォント、アイコンは currentColor で描くインライン SVG。
- 絵文字は使わない。
- 配色はライト固定。色は下の CSS 変数だけを使う。--flag / --flag-soft は「確認・判断が要る点」、--good / --bad は良し悪し、--accent は強調。

■ 構成（上から4段）
1. eyebrow: 何の報告かを一行で。
2. h1: 結論を一行で。強調したい語を em で囲む。
3. body split: 左に数字（stats）と表（tw）、右に panel を2つ。900px 未満では1列。
4. bar acc: 決めてほしい一点。

■ 部品（クラス）
- eyebrow（小見出し）、h2（見出し）、lede（補足の一文）
- cols: c2 / c3 / c-53 の段組み（820px 未満では1列）
- panel: 白いカード。見出しは h3。flag を足すと要確認の色
- tw: 横スクロールする table の包み。n = 右寄せの数値、hi = 強調行、sub = 補助テキスト、pos / neg = 良・悪の色の値
- stats > stat: 数字タイル。k = ラベル、v = 値（a / g / b でアクセント・良・悪の色）、u = 単位、n = 注記
- flow > step: 手順（now = 今ここ、done = 済み）、間に arw（矢印）
- bar: 下部の帯。lab = ラベル、txt = 本文。acc でアクセント色
- tag: 短いラベル。keep = 残す、drop = やめる、other = その他

■ 置き換え
- 「サンプル」「指標A」「00」「◯◯」などのプレースホルダーはすべて実データに置き換え、ひとつも残さない。
-->
<style>
)page";
constexpr std::string_view kOnePageAfterStyles = R"page(
</style>
<style>
/* スライドの部品を1ページに並べる */
.page{display:grid;grid-template-rows:auto auto 1fr auto;align-content:start;gap:1rem;min-height:100vh;max-width:1240px;margin:0 auto;padding:clamp(1.4rem,4vh,2.6rem) clamp(1.2rem,4vw,3rem)}
.page > .eyebrow{margin:0}
.page h1{font-size:clamp(1.6rem,3.4vw,2.5rem);margin:0 0 .4rem}
.body{min-width:0}
.split{display:grid;grid-template-columns:3fr 2fr;gap:1.2rem;align-items:start}
.split > div{display:flex;flex-direction:column;gap:1rem;min-width:0}
.split .stats{margin-bottom:0}
.page > .bar{margin-top:0}
@media (max-width:900px){.split{grid-template-columns:1fr}}
@media print{.page{min-height:auto}}
</style>
</head>
<body>
<div class="page">
  <p class="eyebrow">サンプル プロジェクト / 2000-00-00 時点</p>
  <h1>指標Aは目標を超えた。<em>◯◯の判断</em>だけが残っている</h1>
  <div class="body split">
    <div>
      <div class="stats">
        <div class="stat"><div class="k">指標A</div><div class="v g">00<span class="u">%</span></div><div class="n">目標 00% / 前回比 +0.0pt</div></div>
        <div class="stat"><div class="k">指標B</div><div class="v b">00<span class="u">件</span></div><div class="n">目標まで あと 00件</div></div>
        <div class="stat"><div class="k">進捗</div><div class="v a">00<span class="u">%</span></div><div class="n">フェーズ3 / 全5</div></div>
      </div>
      <div class="tw">
        <table>
          <thead><tr><th>区分</th><th class="n">指標A</th><th class="n">指標B</th><th class="n">前回比</th><th>判定</th></tr></thead>
          <tbody>
            <tr><td>サンプル1</td><td class="n">00%</td><td class="n">00</td><td class="n pos">+0.0</td><td><span class="tag keep">順調</span></td></tr>
            <tr class="hi"><td>サンプル2</td><td class="n">00%</td><td class="n">00</td><td class="n neg">-0.0</td><td><span class="tag drop">要対応</span></td></tr>
            <tr><td>サンプル3</td><td class="n">00%</td><td class="n">00</td><td class="n">±0.0</td><td><span class="tag other">様子見</span></td></tr>
          </tbody>
        </table>
      </div>
    </div>
    <div>
      <div class="panel">
        <h3><svg class="i" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M5 12l5 5 9-10"/></svg>根拠</h3>
        <ul><li>サンプル期間の指標Aは00%（誤差 ±0.0pt）</li><li>サンプル2の低下は◯◯が原因</li><li>件数が少ない区分は参考値</li></ul>
      </div>
      <div class="panel flag">
        <h3><svg class="i" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M12 3l10 18H2z"/><path d="M12 10v5M12 18v.01"/></svg>注意・未確認</h3>
        <ul><li>◯◯のデータは含まれていない</li><li>指標Bの定義は次回までに確認する</li></ul>
      </div>
    </div>
  </div>
  <div class="bar acc"><span class="lab">決めてほしいこと</span><span class="txt">◯◯を案Aで進めてよいか（推奨: 案A、理由はサンプル）</span></div>
</div>
</body>
</html>
)page";

std::string with_styles(std::string_view before, std::string_view after) {
  std::string page(before);
  page += kComponentStyles;
  page += after;
  return page;
}

}  // namespace

const std::string& canvas_slides_template() {
  static const std::string page = with_styles(kSlidesBeforeStyles, kSlidesAfterStyles);
  return page;
}

const std::string& canvas_one_page_template() {
  static const std::string page = with_styles(kOnePageBeforeStyles, kOnePageAfterStyles);
  return page;
}

}  // namespace korvane
