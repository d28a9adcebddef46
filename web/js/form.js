// The request form of a view: one input per field with its explanation as a tooltip and a "?"
// note; values kept in localStorage per view.
import { el } from "./dom.js";
import { FIELDS } from "./fields.js";
import { getLang, STRATEGIES, strategyName, t } from "./i18n.js";

function storeKey(view) { return "arbimonitor.form." + view; }

export function savedValues(view) {
  try { return JSON.parse(localStorage.getItem(storeKey(view)) || "{}") || {}; } catch { return {}; }
}

// Builds the form into `box`; onSubmit(values) with the non-empty fields.
export function buildForm(box, view, submitText, onSubmit) {
  const fields = FIELDS[view];
  const saved = savedValues(view);
  const lang = getLang();
  const inputs = new Map();
  const form = el("form", { class: "params", autocomplete: "off" });
  const advanced = el("details", { class: "advanced" }, el("summary", {}, lang === "zh" ? "更多参数" : "More fields"));
  for (const f of fields) {
    const value = saved[f.name] ?? f.value;
    const help = f.help[lang];
    let input;
    if (f.kind === "strategies") {
      const chosen = new Set(String(value).split(","));
      input = el("span", { class: "strategies", "data-name": f.name });
      for (const code of STRATEGIES) {
        input.appendChild(el("label", { class: "check" },
          el("input", { type: "checkbox", value: code, checked: chosen.has(code) }), strategyName(code)));
      }
    } else if (f.kind === "select") {
      input = el("select", { name: f.name });
      for (const o of f.options) input.appendChild(el("option", { value: o, selected: o === String(value) }, o));
    } else {
      input = el("input", { name: f.name, value, placeholder: f.placeholder || null });
    }
    inputs.set(f.name, { field: f, input });
    const label = el("label", { class: "field", title: help },
      el("span", { class: "name" }, f.label[lang], el("code", {}, f.name), el("span", { class: "help", tabindex: "0" }, "?")),
      input);
    (f.advanced ? advanced : form).appendChild(label);
  }
  if (fields.some(f => f.advanced)) form.appendChild(advanced);
  form.appendChild(el("button", { type: "submit", class: "primary" }, submitText));
  const values = () => {
    const out = {};
    for (const [name, { field, input }] of inputs) {
      let v;
      if (field.kind === "strategies") v = [...input.querySelectorAll("input:checked")].map(i => i.value).join(",");
      else v = input.value.trim();
      out[name] = v;
    }
    return out;
  };
  form.addEventListener("submit", e => {
    e.preventDefault();
    const all = values();
    try { localStorage.setItem(storeKey(view), JSON.stringify(all)); } catch { /* not kept */ }
    const sent = {};
    for (const [k, v] of Object.entries(all)) if (v !== "" || k === "invest_plan_type") sent[k] = v;
    onSubmit(sent);
  });
  box.replaceChildren(form);
  return { values, submit: () => form.requestSubmit() };
}

export function operatorsOf(values) {
  return String(values.operator_no || "").split(",").map(s => s.trim()).filter(s => /^\d+$/.test(s));
}

export { t };
